/*
 * Runs the downloaded full installer on the install worker and then prepares the emulator's
 * settings folder. run builds the command line, stops emulator processes, records the installer's
 * path in a cache file, then starts the installer and waits. Any result but 1 marks the installer
 * for deletion and posts onError. A result of 1 runs the post-install downloads and data.ini
 * writes and then posts onSucceeded. Files are fetched through an IPostInstallFetcher, by default
 * a shared object that makes a new HTTP or libcurl client for each call.
 */
#include "install/installer_run.h"

#include <chrono>
#include <thread>

#include "acquire/curl_downloader.h"
#include "install/emulator_control.h"
#include "telemetry/events.h"
#include "utility/codec.h"
#include "utility/file_handle.h"
#include "utility/http_downloader.h"
#include "utility/icon_file.h"
#include "utility/log.h"
#include "utility/process.h"
#include "utility/profile_string.h"
#include "utility/registry.h"
#include "utility/task.h"
#include "utility/ufile.h"

using utility::DWORD;

namespace {

const char* const kRunFunction = "QrDownloaderModel::_threadInstallPlayer";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kSection = L"setting";

class DefaultFetcher : public IPostInstallFetcher {
 public:
  bool httpDownload(const std::wstring& url, const std::wstring& file) override {
    utility::CHttpDownloader downloader;
    return downloader.download2file(url, file, nullptr, false);
  }
  bool curlDownload(const std::wstring& file, const std::string& ansiUrl) override {
    CvCurlDownloader downloader;
    return downloader.downloadFile(file, ansiUrl);
  }
};

// It has no fields, so every InstallerRun can point at this one object.
DefaultFetcher g_defaultFetcher;

// Raises the install-fail event with a reason; it does not stop the caller, which decides itself
// whether to go on.
void failure(const std::wstring& reason) { events::raiseFailure(events::kInstallFail, reason); }

}  // namespace

// Examples: "a/b:c" gives "a_b_c", "..\x" gives "___x" and ".ini" gives "_ini". A dot after the
// first other character stays, so "a.b" is unchanged, and an empty name stays empty.
std::wstring safeFileName(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) {
    if (c < 0x20 || c == 0x7f || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
        c == L'<' || c == L'>' || c == L'|')
      c = L'_';
  }
  // No name made only of dots ("..") and no hidden or relative-looking names.
  for (std::size_t i = 0; i < out.size() && out[i] == L'.'; ++i) out[i] = L'_';
  return out;
}

// Only what the ANSI code page can hold survives the first step; the result is then re-encoded as
// UTF-8 for the narrow profile writer.
std::string ansiRoundTripUtf8(const std::wstring& text) {
  return utility::wideToUtf8(utility::ansiToWide(utility::wideToAnsi(text)));
}

InstallerRun::InstallerRun() : fetcher_(&g_defaultFetcher) {}

std::wstring InstallerRun::buildParameters(const std::wstring& openId, const std::wstring& installPath) {
  // Each value stays one argument; the folder's closing backslash is doubled so that it
  // does not escape the quote after it.
  std::wstring openIdValue = openId.empty() ? std::wstring() : utility::process::quoteArgument(openId);
  // With an empty openId the argument is just "-openid=", followed by the space before "-path=".
  return L"-silence -downloader -openid=" + openIdValue + L" -path=" + utility::process::quoteArgument(installPath, true);
}

void InstallerRun::writeCachePathFile(const std::wstring& installerFile) {
  std::wstring path = utility::ufile::getAppDataDir() + L"\\rizozorizava\\cachepath.data";
  // Removing the file first means that when the open below fails, no earlier installer path
  // remains in it.
  utility::ufile::removeFile(path);
  utility::FileHandle file;
  // Windows does not create the folder either; a missing folder just skips the file.
  if (!file.openReadWrite(path, true)) return;
  std::string ansi = utility::wideToAnsi(installerFile);
  file.write(ansi.data(), static_cast<std::uint32_t>(ansi.size()));
  file.close();
}

int InstallerRun::install_player(const std::wstring& installerFile, const std::wstring& parameters) {
  DWORD processId = 0;
  utility::process::ProcessHandle process = utility::process::create(installerFile, parameters, true, &processId);
  if (!process) {
    // The reason carries the system error number, so error 2 gives "runerror_2".
    std::wstring reason = L"runerror_" + std::to_wstring(utility::GetLastError());
    failure(reason);
    writeLog("install_player", __LINE__, L"install player error : %s", reason.c_str());
    return -1;
  }
  writeLog("install_player", __LINE__, L"install player wait");
  // waitMs_ is atomic so the test setter can change it while a worker reads it; the product value
  // is 600000 ms.
  DWORD waited = process.wait(waitMs_.load());
  if (waited == utility::process::kWaitObject0) {
    writeLog("install_player", __LINE__, L"install player complete");
    return 1;
  }
  if (waited == utility::process::kWaitTimeout) {
    failure(L"runerror_timeout");
    writeLog("install_player", __LINE__, L"install player timeout");
    return -2;  // the installer is left running
  }
  if (waited == utility::process::kWaitFailed) {
    failure(L"runerror_unknow1");
    writeLog("install_player", __LINE__, L"install player failed");
    return -3;
  }
  failure(L"runerror_unknow2");
  writeLog("install_player", __LINE__, L"install player unknow error");
  return -3;
}

void InstallerRun::run(const InstallerRunJob& job) {
  std::wstring parameters = buildParameters(job.openId, job.installPath);
  writeLog(kRunFunction, __LINE__, L"install player param: %s", parameters.c_str());

  stopEmulatorProcesses();
  events::raise(events::kInstallerStarted);
  // A missing installer is reported, but the run goes on and install_player reports how the start
  // went.
  if (!utility::ufile::fileExists(job.installerFile)) failure(L"no_path");
  writeCachePathFile(job.installerFile);

  int result = install_player(job.installerFile, parameters);
  // Every result but 1 counts as failure, including -2, where the installer is still running.
  if (result != 1) {
    if (job.markDeletePackage) job.markDeletePackage();
    // The callback is copied into the posted task because that task may run after the borrowed job
    // is gone.
    auto onError = job.onError;
    utility::UiDispatcher::post(job.ownerKey, [onError, result] {
      if (onError) onError(result);
    });
    return;
  }
  writeLog(kRunFunction, __LINE__, L"start save config");
  savePostInstallConfig(job.installPath, job.settings);
  auto onSucceeded = job.onSucceeded;
  utility::UiDispatcher::post(job.ownerKey, [onSucceeded] {
    if (onSucceeded) onSucceeded();
  });
}

void InstallerRun::savePostInstallConfig(const std::wstring& installPath, const PostInstallSettings& settings) {
  std::wstring dataDir = installPath + L"data\\";
  if (!utility::ufile::fileExists(dataDir)) utility::ufile::makeDir(dataDir);

  downloadImage(settings.landscapeImageUrl, dataDir + L"launch_1920.jpg");
  downloadImage(settings.portraitImageUrl, dataDir + L"launch_1080.jpg");
  downloadImage(settings.wallpaperUrl, dataDir + L"wallpaper.jpg");
  downloadGameIcon(dataDir, settings);
  writeDataIni(dataDir, settings);
}

void InstallerRun::downloadImage(const std::wstring& url, const std::wstring& file) {
  if (url.empty()) return;
  // A failed HTTP fetch falls back to libcurl, with the URL in the ANSI code page.
  if (fetcher_->httpDownload(url, file)) return;
  fetcher_->curlDownload(file, utility::wideToAnsi(url));  // its result does not matter
}

void InstallerRun::downloadGameIcon(const std::wstring& dataDir, const PostInstallSettings& settings) {
  const std::wstring& url = settings.shortcutIconUrl;
  // Ten characters or fewer means no usable URL; this also keeps the four-character suffix test
  // below inside the string.
  if (url.size() <= 10) return;
  std::wstring base = dataDir + safeFileName(settings.shortcutName);
  // An icon URL ending in ".png" is stored as "<name>.png" and, after a successful fetch,
  // converted to "<name>.ico". Any other URL is stored directly as "<name>.ico".
  bool isPng = url.compare(url.size() - 4, 4, L".png") == 0;
  std::wstring target = base + (isPng ? L".png" : L".ico");
  bool fetched = false;
  // Up to kIconAttempts (2) tries, with a 200 ms pause after each failed one.
  for (int attempt = 0; attempt < kIconAttempts && !fetched; ++attempt) {
    writeLog(kRunFunction, __LINE__, L"download game icon :%s", target.c_str());
    fetched = fetcher_->httpDownload(url, target);
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(kIconRetryPauseMs));
  }
  if (fetched && isPng) utility::convertImageToIcon(target, base + L".ico");
}

// Keys are written only for values that differ from the PostInstallSettings defaults: adSupport 0,
// cleanModel 1, runAppStore 0, root 0, and non-empty texts. Title and heap size go through the
// narrow writer with the ANSI form of the path.
void InstallerRun::writeDataIni(const std::wstring& dataDir, const PostInstallSettings& s) {
  std::wstring ini = dataDir + L"data.ini";
  std::string ansiIni = utility::wideToAnsi(ini);
  if (s.adSupport == 0) utility::WritePrivateProfileStringW(kSection, L"adshow", L"0", ini.c_str());
  if (s.cleanModel == 1) utility::WritePrivateProfileStringW(kSection, L"cleanmodel", L"1", ini.c_str());
  // Turning ads off or the clean model on also deletes the "RiVevo" value from the per-user Run
  // key; when the key cannot be opened, this step is skipped.
  if (s.adSupport == 0 || s.cleanModel == 1) {
    using namespace utility::reg;
    HKEY key = 0;
    if (RegOpenKeyW(HKEY_CURRENT_USER, kRunKey, &key) == 0) {
      RegDeleteValueW(key, L"RiVevo");
      RegCloseKey(key);
    }
  }
  // A root of -1 (not given) or 1 leaves "useroot" unwritten.
  if (s.root == 0) utility::WritePrivateProfileStringW(kSection, L"useroot", L"0", ini.c_str());
  if (s.runAppStore == 0) utility::WritePrivateProfileStringW(kSection, L"runappstore", L"0", ini.c_str());
  if (!s.startupTitle.empty())
    utility::WritePrivateProfileStringA("setting", "title", ansiRoundTripUtf8(s.startupTitle).c_str(), ansiIni.c_str());
  if (!s.heapSize.empty())
    utility::WritePrivateProfileStringA("setting", "heapsize", ansiRoundTripUtf8(s.heapSize).c_str(), ansiIni.c_str());
  if (!s.qqLink.empty()) utility::WritePrivateProfileStringW(kSection, L"qqlink", s.qqLink.c_str(), ini.c_str());
  if (!s.runAppPackage.empty())
    utility::WritePrivateProfileStringW(kSection, L"runapp", s.runAppPackage.c_str(), ini.c_str());
}
