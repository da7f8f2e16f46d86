/*
 * Decides where the emulator is or will be installed, and keeps that choice for threads that read
 * it while another thread changes it. calcInstallPath tries the folder already set, then the
 * registry "InstallDir" value, and drops a folder that lacks qrhost.exe. It then tries the desktop
 * shortcut, and only when all of these fail does it propose a folder on the drive that
 * getMaxFreeSpaceDrive picks. All disk and registry work runs before the mutex is taken, and the
 * results are stored together under it. The model methods at the end forward to the model's
 * InstallLocation.
 */
#include "install/install_location.h"

#include <cwchar>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "utility/disk.h"
#include "utility/log.h"
#include "utility/registry.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {

constexpr char kLogName[] = "QrDownloaderModel::_calcInstallPath";

// True when the folder has a "vms" subfolder; calcInstallPath and setInstallPath store this as
// hasVmsFolder.
bool holdsEmulatorData(const std::wstring& folder) {
  return utility::ufile::fileExists(folder + L"\\vms\\");
}

}  // namespace

// The buffer holds 1024 wide characters, which is the 2048 bytes passed as its size. wcsnlen stops
// at 1024 when the stored text has no null within the buffer. A failed query or a value of a
// non-string type gives an empty result.
std::wstring readEditionRegistryValue(const wchar_t* name) {
  using namespace utility::reg;
  HKEY key = 0;
  if (RegCreateKeyW(HKEY_CURRENT_USER, ConfigImp::instance().getRegistryKey().c_str(), &key) != 0) return {};
  wchar_t buffer[1024] = {};
  utility::DWORD size = 2048;  // bytes, as on Windows
  utility::DWORD type = 0;
  std::wstring value;
  if (RegQueryValueExW(key, name, &type, buffer, &size) == 0 && (type == REG_SZ || type == REG_EXPAND_SZ))
    value.assign(buffer, wcsnlen(buffer, 1024));
  RegCloseKey(key);
  return value;
}

// A folder made only of separators, such as "\/", keeps no character and becomes a lone "\".
std::wstring withOneTrailingBackslash(const std::wstring& folder) {
  if (folder.empty()) return folder;
  std::size_t end = folder.find_last_not_of(L"\\/");
  return (end == std::wstring::npos ? std::wstring() : folder.substr(0, end + 1)) + L"\\";
}

std::wstring InstallLocation::findInstalledFromRegistry() const {
  return withOneTrailingBackslash(readEditionRegistryValue(L"InstallDir"));
}

// A desktop shortcut named by the configuration counts only when it resolves to a target that
// exists. The folder is that target's parent, so "D:\emu\qrhost.exe" gives "D:\emu\". The result
// is logged even when it is empty.
std::wstring InstallLocation::findInstalledFromShortcut() const {
  std::wstring desktop = utility::ufile::getDesktopDir();
  if (desktop.empty()) return {};
  std::wstring shortcut = desktop + L"\\" + ConfigImp::instance().getShortcutName();
  std::wstring target;
  std::wstring folder;
  if (utility::usystem::resolveShortcutFromFile(shortcut, target) == 0 && !target.empty() &&
      utility::ufile::fileExists(target))
    folder = withOneTrailingBackslash(utility::ufile::getParentDir(target));
  writeLog(kLogName, __LINE__, L"read player path from shortcut %s", folder.c_str());
  return folder;
}

void InstallLocation::calcInstallPath() {
  std::wstring path = withOneTrailingBackslash(installPath());
  if (path.empty()) path = findInstalledFromRegistry();
  writeLog(kLogName, __LINE__, L"read from reg: path is %s", path.c_str());

  // A folder without qrhost.exe is treated as no installation, which lets the shortcut lookup
  // below run.
  if (!path.empty() && !utility::ufile::fileExists(path + L"\\qrhost.exe")) {
    writeLog(kLogName, __LINE__, L"%s is not exist player", path.c_str());
    path.clear();
  }
  if (path.empty()) path = findInstalledFromShortcut();
  // Captured before the fallback below, so existingInstallPath stays empty when no installed
  // folder was found.
  const std::wstring existing = path;

  bool ssd = false;
  std::wstring proposal;
  bool vms = false;
  // With no installation, the proposal is the full new folder (drive plus product sub-path) and
  // hasVmsFolder stays false. With one, installPath keeps the found folder and the proposal is
  // only the best drive.
  if (path.empty()) {
    std::wstring drive = helper::disk::getMaxFreeSpaceDrive(ssd);
    path = drive + ConfigImp::instance().getProductSubPath();
    writeLog(kLogName, __LINE__, L"get install path from MaxFreeSpace: %s", path.c_str());
    proposal = path;
  } else {
    vms = holdsEmulatorData(path);
    proposal = helper::disk::getMaxFreeSpaceDrive(ssd);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  installPath_ = path;
  existingInstallPath_ = existing;
  defaultInstallPath_ = proposal;
  installDriveIsSsd_ = ssd;
  // The flag always describes the folder just decided, also after an edition switch.
  hasVmsFolder_ = vms;
}

void InstallLocation::setInstallPath(const std::wstring& path) {
  bool vms = holdsEmulatorData(path);
  std::lock_guard<std::mutex> lock(mutex_);
  installPath_ = path;
  hasVmsFolder_ = vms;
}

// Only installPath is cleared; the other fields keep their values until the next calcInstallPath.
void InstallLocation::clearInstallPath() {
  std::lock_guard<std::mutex> lock(mutex_);
  installPath_.clear();
}

std::wstring InstallLocation::installPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installPath_;
}

bool InstallLocation::hasVmsFolder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasVmsFolder_;
}

std::wstring InstallLocation::defaultInstallPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return defaultInstallPath_;
}

bool InstallLocation::installDriveIsSsd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installDriveIsSsd_;
}

std::wstring InstallLocation::existingInstallPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return existingInstallPath_;
}

// ---- the model's install-location operations ----

void QrDownloaderModel::_calcInstallPath() { location_.calcInstallPath(); }
std::wstring QrDownloaderModel::installPath() const { return location_.installPath(); }
void QrDownloaderModel::setInstallPath(const std::wstring& path) { location_.setInstallPath(path); }
bool QrDownloaderModel::hasVmsFolder() const { return location_.hasVmsFolder(); }
std::wstring QrDownloaderModel::defaultInstallPath() const { return location_.defaultInstallPath(); }
bool QrDownloaderModel::installDriveIsSsd() const { return location_.installDriveIsSsd(); }
std::wstring QrDownloaderModel::existingInstallPath() const { return location_.existingInstallPath(); }

void QrDownloaderModel::reloadEditionState() {
  // Must come before _calcInstallPath, which keeps a non-empty installPath and only checks it, and
  // so would not look under the new edition's key and shortcut.
  location_.clearInstallPath();
  setInstalledVersion(readInstalledVersion());
  _calcInstallPath();
  useEdition32CatalogueValues();
}
