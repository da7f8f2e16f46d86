/*
 * Holds the launch values read from the program's own file name and command line, and starts the
 * workers that use them. init parses the name and stores the fields it found under launchMutex_.
 * It then selects the edition, reads the installed version and decides the install folder, appends
 * a command-line game package, and finally starts the reporter and the configuration thread. Each
 * accessor locks launchMutex_ and returns a copy. This lets the configuration thread, which
 * reaches them through RemoteConfig::Host, and the UI thread share them.
 */
#include "app/qr_downloader_model.h"

#include "acquire/config_imp.h"
#include "app/launch_parameters.h"
#include "install/install_location.h"
#include "telemetry/reporter.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/ufile.h"

using utility::MemberFuncRunable;

QrDownloaderModel& QrDownloaderModel::instance() {
  static QrDownloaderModel* model = new QrDownloaderModel();  // never destroyed before exit
  return *model;
}

void QrDownloaderModel::init(const wchar_t* commandLine) {
  std::wstring path = utility::machine::modulePath();
  // At most 260 characters of the module path are kept before the file name is taken.
  if (path.size() > 260) path.resize(260);
  std::wstring name = utility::ufile::getFileName(path, false);
  writeLog("QrDownloaderModel::init", __LINE__, L"QrDownloaderModel::exe filename= %s", name.c_str());

  FileNameParameters fromName = parseFileNameParameters(name);
  // With fewer than 4 parts nothing is taken, so every field and the edition stay as they were.
  if (fromName.taken) {
    std::lock_guard<std::mutex> lock(launchMutex_);
    // A field is overwritten only when the parser stored it, so an earlier value survives an
    // unstored part.
    if (!fromName.openId.empty()) openId_ = fromName.openId;
    if (!fromName.package.empty()) package_ = fromName.package;
    if (!fromName.gameId.empty()) gameId_ = fromName.gameId;
  }
  // Selected before the version is read, so that readInstalledVersion looks under the chosen
  // edition's key.
  if (fromName.taken) ConfigImp::instance().selectEditionByType(fromName.type);
  writeLog("QrDownloaderModel::init", __LINE__, L"openid is %s, package is %s", openId().c_str(),
           package().c_str());

  setInstalledVersion(readInstalledVersion());
  // Decided after the version, in the same order that reloadEditionState follows.
  _calcInstallPath();

  if (commandLine != nullptr) {
    // A null command line skips this step; a parsed record goes after any apps already listed.
    if (auto record = parseCommandLineParameters(commandLine)) appendApp(*record);
  }

  CvReporter::instance().start(openId(), ConfigImp::instance().getPCIDNew());
  // Started last, so the configuration thread sees every launch field set above.
  configWorker_.start(new MemberFuncRunable<QrDownloaderModel>(this, &QrDownloaderModel::_threadGetPlayerUrl));
}

std::wstring QrDownloaderModel::readInstalledVersion() const { return readEditionRegistryValue(L"Version"); }

std::wstring QrDownloaderModel::package() const {
  std::lock_guard<std::mutex> lock(launchMutex_);
  return package_;
}

void QrDownloaderModel::setPackage(const std::wstring& package) {
  std::lock_guard<std::mutex> lock(launchMutex_);
  package_ = package;
}

std::wstring QrDownloaderModel::gameId() const {
  std::lock_guard<std::mutex> lock(launchMutex_);
  return gameId_;
}

std::wstring QrDownloaderModel::openId() const {
  std::lock_guard<std::mutex> lock(launchMutex_);
  return openId_;
}

std::wstring QrDownloaderModel::installedVersion() const {
  std::lock_guard<std::mutex> lock(launchMutex_);
  return installedVersion_;
}

void QrDownloaderModel::setInstalledVersion(const std::wstring& version) {
  std::lock_guard<std::mutex> lock(launchMutex_);
  installedVersion_ = version;
}

// The list is returned as a copy, so callers iterate without holding the lock.
AppList QrDownloaderModel::apps() const {
  std::lock_guard<std::mutex> lock(launchMutex_);
  return apps_;
}

void QrDownloaderModel::setApps(const AppList& apps) {
  std::lock_guard<std::mutex> lock(launchMutex_);
  apps_ = apps;
}

void QrDownloaderModel::appendApp(const AppRecord& record) {
  std::lock_guard<std::mutex> lock(launchMutex_);
  apps_.push_back(record);
}

// Only the launch fields are cleared; the edition, install folder and workers are left as they
// are.
void QrDownloaderModel::resetLaunchStateForTest() {
  std::lock_guard<std::mutex> lock(launchMutex_);
  package_.clear();
  gameId_.clear();
  openId_.clear();
  installedVersion_.clear();
  apps_.clear();
}
