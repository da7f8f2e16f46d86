// The main window's progress display: the installer download, the simulated install
// percentage, the private download messages and the game-package page.
#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "telemetry/events.h"
#include "ui/downloader_error_box.h"
#include "ui/main_frame.h"
#include "ui/progress_texts.h"
#include "utility/log.h"
#include "utility/ufile.h"

namespace {
// The simulated install progress of the game-package page, for the whole process.
int g_apkInstallCounter = 0;
// These are process-wide periods read by every startProgressTimer call, so a value set by a test
// stays for all later windows.
int g_slowTickMs = QrDownloaderMainFrame::kSlowTickMs;
int g_fastTickMs = QrDownloaderMainFrame::kFastTickMs;
}

void QrDownloaderMainFrame::setProgressTickPeriodsForTest(int slowMs, int fastMs) {
  // A zero or negative period brings back the product default; e.g. (0, 200) gives 1000 and 200
  // ms.
  g_slowTickMs = slowMs > 0 ? slowMs : kSlowTickMs;
  g_fastTickMs = fastMs > 0 ? fastMs : kFastTickMs;
}  // namespace

// ---- installer download ----

void QrDownloaderMainFrame::showDownloadDetail(int percent, long long done, long long total) {
  // The bar value is mapped through progress::downloadBar rather than taken straight from percent.
  setControlText(L"filenamelabel", progress::downloadDetail(done, total));
  setControlText(L"installprogresslabel", L"正在下载模拟器 ...");
  setProgressValue(L"installprogressbar", progress::downloadBar(percent));
}

void QrDownloaderMainFrame::handleDownloadProgress(int percent, long long done, long long total) {
  // -1 means the size is not known yet: the headline is shown and the byte detail cleared. After
  // that, a zero done or total leaves the display unchanged.
  if (percent == -1) {
    setControlText(L"installprogresslabel", L"正在获取模拟器信息");
    setControlText(L"filenamelabel", L"");
    return;
  }
  if (done == 0 || total == 0) return;
  showDownloadDetail(percent, done, total);
}

void QrDownloaderMainFrame::startProgressTimer(int intervalMs, bool fast) {
  // Any running timer is stopped first, so only one tick task is ever live. The task holds a copy
  // of alive_, so a tick after the window is gone does nothing.
  progressTimer_.stop();
  std::shared_ptr<bool> alive = alive_;
  progressTimer_.start(static_cast<unsigned>(intervalMs), utility::makeTask([this, alive, fast] {
    if (*alive) onProgressTick(fast);
  }));
}

void QrDownloaderMainFrame::onProgressTick(bool fast) {
  // The shown value comes from progress::fastTick or progress::slowTick given installPercent_, and
  // the bar and the label both show that same value.
  int shown = fast ? progress::fastTick(installPercent_) : progress::slowTick(installPercent_);
  setProgressValue(L"installprogressbar", shown);
  setControlText(L"filenamelabel", std::to_wstring(shown) + L"%");
}

void QrDownloaderMainFrame::handleDownloadSuccess() {
  // This is the slow path after a successful download. The installer starts, the bar is set to 3%,
  // and the slow timer takes over, with installPercent_ at 3.
  setControlText(L"installprogresslabel", L"正在安装模拟器 ...");
  events::raise(events::kDownloadSuccess, events::Wake::Yes);
  QrDownloaderModel::instance().installPlayer();
  setProgressValue(L"installprogressbar", 3);
  setControlText(L"filenamelabel", L"3%");
  startProgressTimer(g_slowTickMs, false);
  installPercent_ = 3;
}

void QrDownloaderMainFrame::handleDownloadFail() {
  events::raiseFailure(events::kDownloadFail, L"network_error");
  showDownloadErrorBox();
}

void QrDownloaderMainFrame::showDownloadErrorBox() {
  // Only one error box exists at a time: a second failure shows the existing box again instead of
  // creating another.
  if (errorBox_ != nullptr) {
    errorBox_->ShowWindow(true, true);
    return;
  }
  std::shared_ptr<bool> alive = alive_;
  // The callback clears errorBox_ before any retry, so a later failure builds a new box. The alive
  // check keeps it from touching a window that is already gone.
  auto* box = new DownloaderErrorBox([this, alive](bool retry) {
    if (!*alive) return;
    errorBox_ = nullptr;
    if (retry) QrDownloaderModel::instance().realDownloadPlayer();
  });
  // If creation fails, the box is deleted and errorBox_ stays null, so the next failure tries
  // again.
  if (box->Create(this, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW) == nullptr) {
    writeLog("QrDownloaderMainFrame::showDownloadErrorBox", __LINE__, L"cannot create the download error box");
    delete box;
    return;
  }
  errorBox_ = box;
  box->CenterWindow();
  box->ShowWindow(true, true);
}

// ---- private download messages ----

toolkit::LRESULT QrDownloaderMainFrame::handleDownloadMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& passOn) {
  static const char* kFunction = "QrDownloaderMainFrame::HandleMessage";
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // passOn is false only for the picture-transfer and zero-size progress messages. Every other
  // path returns 0 with passOn left true.
  passOn = true;
  if (uMsg == kMsgDownloadProgress) {
    if (lParam == kPictureTransfer) {
      writeLog(kFunction, __LINE__, L"download pic");
      passOn = false;
      return 0;
    }
    if (wParam == 0 || lParam == 0) {
      writeLog(kFunction, __LINE__, L"download no size");
      passOn = false;
      return 0;
    }
    // wParam is the bytes done and lParam the total. For example, 512000 of 2048000 gives 25.
    int percent = static_cast<int>(static_cast<double>(wParam) / static_cast<double>(lParam) * 100.0);
    writeLog(kFunction, __LINE__, L"download progress %d", percent);
    showDownloadDetail(percent, static_cast<long long>(wParam), static_cast<long long>(lParam));
    return 0;
  }
  if (uMsg == kMsgDownloadError) {
    writeLog(kFunction, __LINE__, L"download error");
    // A download error starts the download again straight away, without asking the user.
    model.realDownloadPlayer();
    return 0;
  }
  // Any message that is neither progress nor error is handled as the end of a download.
  writeLog(kFunction, __LINE__, L"download end ");
  // At the end of a picture download, the backdrop is loaded from installPath + openId + "_bg.jpg"
  // and the logo is floated to x = -1000, left of its parent's area.
  if (lParam == kPictureTransfer) {
    writeLog(kFunction, __LINE__, L"download end 1");
    if (toolkit::Control* bg = FindControl(L"bgImageControl")) {
      bg->SetBkImage(model.installPath() + model.openId() + L"_bg.jpg");
    }
    if (toolkit::Control* logo = FindControl(L"logoControl")) {
      logo->SetFloat(true);
      logo->SetFixedXY(-1000, 20);
    }
    return 0;
  }
  writeLog(kFunction, __LINE__, L"download end 2");
  // A package that fails the check is downloaded again instead of being installed.
  if (!model.isInstallPackageIsRight()) {
    writeLog(kFunction, __LINE__, L"install package not right. and try");
    model.realDownloadPlayer();
    return 0;
  }
  writeLog(kFunction, __LINE__, L"install package is right.");
  std::wstring installer = ConfigImp::instance().getInstallerFilePath(model.installPath(), model.playerVersion());
  // The installer arrives as "<installer>.curl". It is moved onto the final name, replacing any
  // old file, and copying is allowed when the move crosses volumes.
  utility::ufile::moveFile(installer + L".curl", installer,
                           utility::ufile::kMoveFileReplaceExisting | utility::ufile::kMoveFileCopyAllowed);
  // Unlike handleDownloadSuccess, this path uses the fast ticks. The bar shows 1 until the first
  // tick replaces it.
  progressTimer_.stop();
  model.installPlayer();
  startProgressTimer(g_fastTickMs, true);
  installPercent_ = 3;
  setProgressValue(L"installprogressbar", 1);
  return 0;
}

// ---- game-package page ----

void QrDownloaderMainFrame::startApkDownload() {
  // There is one worker per window; further calls return at once, and the job is built from the
  // model's state at the time of the first call.
  if (apkWorker_) return;
  QrDownloaderModel& model = QrDownloaderModel::instance();
  GamePackageJob job;
  job.installPath = model.installPath();
  job.apps = model.apps();
  CampaignSettings settings = model.campaignSettings();
  job.shortcutName = settings.shortcutName;
  job.runAppPackage = settings.runApp;
  apkWorker_ = std::make_unique<GamePackageWorker>(this, this);
  apkWorker_->start(job);
}

// Each new package moves the index that onPackageProgress shows in its headline.
void QrDownloaderMainFrame::onNextPackage() { ++currentApkIndex_; }

void QrDownloaderMainFrame::onPackageProgress(std::int64_t received, std::int64_t total) {
  // A zero or unknown total is ignored, which avoids dividing by zero. For example, 30 of 120
  // bytes gives 25 percent.
  if (total <= 0) return;
  int percent = static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  int count = static_cast<int>(QrDownloaderModel::instance().apps().size());
  setControlText(L"apkinstallprogresslabel", progress::apkHeadline(currentApkIndex_, count));
  setControlText(L"apkfilenamelabel", progress::apkDetail(received, total));
  writeLog("QrDownloaderMainFrame::onDownloadProgress", __LINE__, L"download apk progress: %d", percent);
  setProgressValue(L"apkinstallprogressbar", progress::apkBar(percent));
}

void QrDownloaderMainFrame::onCurlProgress(int percent) {
  // Curl percentages below 3 are raised to 3, so the bar never falls below its starting value.
  setProgressValue(L"apkinstallprogressbar", percent < 3 ? 3 : percent);
}

void QrDownloaderMainFrame::onInstallPhase() {
  setControlText(L"apkinstallprogresslabel", L"正在安装游戏 ...");
  setControlText(L"apkfilenamelabel", L"1%");
  // The old timer is killed first, so repeated install phases keep one timer. Each tick goes
  // through the window's own message handling as WM_TIMER with kApkTimerId.
  killApkTimer();
  std::shared_ptr<bool> alive = alive_;
  apkTimerId_ = utility::UiDispatcher::setTimer(kApkTimerMs, utility::makeTask([this, alive] {
    if (*alive) SendMessage(toolkit::WM_TIMER, kApkTimerId, 0);
  }));
}

void QrDownloaderMainFrame::onApkTimer() {
  // onInstallPhase does not reset g_apkInstallCounter, so a later install phase goes on from the
  // last value. When apkInstallTick returns false, the timer stops, but the final value is still
  // shown.
  bool keep = progress::apkInstallTick(g_apkInstallCounter);
  if (!keep) killApkTimer();
  setProgressValue(L"apkinstallprogressbar", g_apkInstallCounter);
  setControlText(L"apkfilenamelabel", std::to_wstring(g_apkInstallCounter) + L"%");
}

void QrDownloaderMainFrame::killApkTimer() {
  // An id of 0 means no timer is running, so calling this twice does nothing the second time.
  if (apkTimerId_ == 0) return;
  utility::UiDispatcher::killTimer(apkTimerId_);
  apkTimerId_ = 0;
}

void QrDownloaderMainFrame::onStartAndLeave(const std::wstring& lastPackage) {
  // The emulator is started with the last package before the window hides and the message loop is
  // asked to end.
  startEmulatorWithPackage(QrDownloaderModel::instance().installPath(), lastPackage);
  leaveAfterStart();
}
