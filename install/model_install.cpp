// The model's operations for the installer run, the emulator's processes, the game
// shortcut, the single-instance check and the teardown. Each delegates to its
// component in install/.
#include "app/qr_downloader_model.h"
#include "install/game_packages.h"
#include "install/teardown.h"
#include "utility/log.h"

using utility::MemberFuncRunable;
using utility::MemberFuncRunable1;

namespace {

constexpr std::int64_t kWorkerStopMs = 1000;
// "Without limit" for WorkerThread::stop, which takes a finite time-out: thirty days.
constexpr std::int64_t kWaitWithoutLimitMs = 30LL * 24 * 3600 * 1000;

PostInstallSettings postInstallSettings(const CampaignSettings& c) {
  PostInstallSettings s;
  s.landscapeImageUrl = c.loadingImageH;
  s.portraitImageUrl = c.loadingImageV;
  s.wallpaperUrl = c.wallpaperUrl;
  s.startupTitle = c.startupTitle;
  s.runAppPackage = c.runApp;
  s.runAppStore = static_cast<unsigned char>(c.runAppStore);
  s.adSupport = static_cast<unsigned char>(c.adSupport);
  s.cleanModel = static_cast<unsigned char>(c.cleanModel);
  s.qqLink = c.qqLink;
  s.shortcutName = c.shortcutName;
  s.shortcutIconUrl = c.shortcutIconUrl;
  s.heapSize = c.heapSize;
  s.root = static_cast<int>(c.root);
  return s;
}

}  // namespace

// ---- single instance ----

bool QrDownloaderModel::popupExistPwnd() {
  std::lock_guard<std::mutex> lock(instanceMutexLock_);
  return popupExistingInstance(instanceMutex_);
}

// ---- installer run ----

void QrDownloaderModel::installPlayer() {
  // The worker keeps its finished thread until clear(): the full installer runs at
  // most once per program run.
  if (installWorker_.hasThread()) {
    writeLog("QrDownloaderModel::installPlayer", __LINE__, L"install worker already started");
    return;
  }
  setInstallState(2);
  installStarted_ = true;
  installWorker_.start(new MemberFuncRunable<QrDownloaderModel>(this, &QrDownloaderModel::_threadInstallPlayer));
}

void QrDownloaderModel::_threadInstallPlayer() {
  InstallerRunJob job;
  job.openId = openId();
  job.installPath = installPath();
  // The file the download wrote, under the name fixed when it started.
  job.installerFile = installerDownload_.installerFilePath();
  job.settings = postInstallSettings(campaignSettings());
  job.ownerKey = ownerKey();
  job.markDeletePackage = [this] { setDeletePackageByExist(); };
  // A worker abandoned by clear() may still post after the owner key was cancelled:
  // such a late notification is dropped here.
  job.onError = [this](int code) {
    if (!cleared_) onInstallError(code);
  };
  job.onSucceeded = [this] {
    if (cleared_) return;
    setInstallState(3);
    onInstallEnded(true);
  };
  installerRun_.run(job);
}

// ---- emulator control ----

void QrDownloaderModel::runPlayer(const std::wstring& arguments) { ::runPlayer(installPath(), arguments); }

void QrDownloaderModel::startEmulatorForLaunch() { runPlayer(launchArgument(gameId(), package())); }

void QrDownloaderModel::killMainExe() { ::killMainExe(); }

void QrDownloaderModel::_threadCheckMainExe(bool unused) { mainExeWatch_.check(unused); }

void QrDownloaderModel::restartMainExeWatch() {
  watchWorker_.stop(kWaitWithoutLimitMs);  // the watch ends on its own
  watchWorker_.start(
      new MemberFuncRunable1<QrDownloaderModel, bool>(this, &QrDownloaderModel::_threadCheckMainExe, false));
}

// ---- game packages ----

void QrDownloaderModel::createApkShortCut() {
  CampaignSettings settings = campaignSettings();
  ::createApkShortCut(installPath(), settings.shortcutName, settings.runApp);
}

// ---- teardown ----

void QrDownloaderModel::setDeletePackageByExist() {
  deletePackage_ = true;
  writeLog("QrDownloaderModel::setDeletePackageByExist", __LINE__, L"delete package");
}

void QrDownloaderModel::resetInstallStateForTest() {
  installWorker_.stop(kWorkerStopMs);
  installerDownload_.resetForTest();  // no installer name left from an earlier run
  installState_ = 0;
  installStarted_ = false;
  deletePackage_ = false;
  cleared_ = false;
}

void QrDownloaderModel::clear() {
  cleared_ = true;
  stopRemoteConfig();  // the retry timer, and a configuration read still running
  {
    std::lock_guard<std::mutex> lock(instanceMutexLock_);
    releaseInstance(instanceMutex_);  // the message endpoint first, then the mutex
  }
  configWorker_.requestStop();
  configWorker_.stop(kWorkerStopMs);
  installWorker_.stop(kWorkerStopMs);
  stopInstallerDownload();  // the download worker and both installer downloaders
  utility::UiDispatcher::cancel(ownerKey());
  if (deletePackage_) {
    deleteDownloadedInstaller(installerDownload_.installerFilePath());
  }
  writeLog("QrDownloaderModel::clear", __LINE__, L"clear end");
}
