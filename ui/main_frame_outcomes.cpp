// The main window's reactions to the outcomes of the flow: emulator already running,
// no network, install error, installation ended, campaign appearance, and leaving
// after the emulator was started.
#include "app/qr_downloader_model.h"
#include "ui/flow_routing.h"
#include "ui/language_texts.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/qr_image_control.h"
#include "ui/web_addresses.h"
#include "utility/usystem.h"

// When the emulator is not running, this shows the licence row and the install button and hides
// the waiting label. Otherwise it asks the user: the first button and closing the box both close
// this window, and the second button carries on through continueInstallAfterKill.
void QrDownloaderMainFrame::handleMainExeRunning(bool running) {
  if (!running) {
    setControlVisible(L"protocoleLayout", true);
    setControlVisible(L"preReadyLabel", false);
    setControlVisible(L"installnowbtn", true);
    return;
  }
  msg::showChoiceBox2(this, getText("prompt"), getText("install_mainframe_running_notice"),
                      msg::ButtonDesc(L"取消安装", [this] { Close(); }, 0),
                      msg::ButtonDesc(L"继续安装", [this] { continueInstallAfterKill(); }, 1), [this] { Close(); });
}

// The waiting label stays up for as long as the killMainExe call takes. Afterwards the same
// ready-screen controls as in the not-running branch of handleMainExeRunning are shown again.
void QrDownloaderMainFrame::continueInstallAfterKill() {
  setControlVisible(L"installnowbtn", false);
  setControlText(L"preReadyLabel", getText("exist_wait"));
  setControlVisible(L"preReadyLabel", true);
  QrDownloaderModel::instance().killMainExe();
  setControlVisible(L"installnowbtn", true);
  setControlVisible(L"preReadyLabel", false);
  setControlVisible(L"protocoleLayout", true);
}

// Quitting and closing the box both end the message loop through msg::postQuitMessage. Retry hands
// control back to the model's watch on the running emulator.
void QrDownloaderMainFrame::handleNetworkFailed() {
  msg::showChoiceBox2(this, getText("prompt"), L"网络连接失败，请检查网络后重试",
                      msg::ButtonDesc(L"退出", [] { msg::postQuitMessage(); }, 0),
                      msg::ButtonDesc(L"重试", [] { QrDownloaderModel::instance().restartMainExeWatch(); }, 1),
                      [] { msg::postQuitMessage(); });
}

// enterFailedState runs first, so an install end that arrives later is dropped by the stopped_
// check in handleInstallEnded. Code -1 gets the browser-download box and every other code gets the
// service box. Each box's single button opens an address and then closes this window, and closing
// the box posts quit through showActionBox.
void QrDownloaderMainFrame::handleInstallError(int code) {
  enterFailedState();
  if (code == -1) {
    msg::showActionBox(this, L"安装错误", L"数据错误，请使用浏览器直接下载完整包",
                       msg::ButtonDesc(getText("view_help"), [this] {
                         utility::usystem::openUrl(QrDownloaderModel::instance().getBrowserDownloadUrl());
                         Close();
                       }, 1));
    return;
  }
  msg::showActionBox(this, L"安装错误", L"安装超时，请联系在线客服处理",
                     msg::ButtonDesc(L"联系客服", [this] {
                       utility::usystem::openUrl(web::qqServiceLink());
                       Close();
                     }, 1));
}

// This is the common exit once the emulator has been started: the shadow and this window are
// hidden before the message loop is asked to end.
void QrDownloaderMainFrame::leaveAfterStart() {
  hideShadow();
  ShowWindow(false, false);
  msg::postQuitMessage();
}

void QrDownloaderMainFrame::handleInstallEnded(bool success) {
  // stopped_ is set by enterFailedState, so an end reported after a failure changes nothing here.
  if (stopped_ != 0) return;
  closeInstallingNotice();
  progressTimer_.stop();
  if (success) setProgressValue(L"installprogressbar", 100);

  QrDownloaderModel& model = QrDownloaderModel::instance();
  // routeInstallEnded chooses exactly one route from the model's game id, package and app list.
  // Each case below returns, so no two routes ever run together.
  flow::EndDecision decision = flow::routeInstallEnded(false, success, model.gameId(), model.package(), model.apps());
  switch (decision.route) {
    case flow::EndRoute::Ignore:
      return;
    case flow::EndRoute::StartLaunchGame:
      // The emulator is started and the window hidden before the optional shortcut is created, and
      // quitting is requested last.
      model.startEmulatorForLaunch();
      hideShadow();
      ShowWindow(false, false);
      if (decision.withShortcut) model.createApkShortCut();
      msg::postQuitMessage();
      return;
    case flow::EndRoute::FinishedPage:
      selectPage(kFinishedPage);
      progressTimer_.stop();
      finished_ = 1;
      return;
    case flow::EndRoute::StayFinished:
      finished_ = 1;
      return;
    case flow::EndRoute::RunEmulator:
      model.runPlayer(decision.argument);
      leaveAfterStart();
      return;
    case flow::EndRoute::DownloadPackages:
      // startApkDownload does nothing if a package worker already exists, so a repeated end cannot
      // start a second download.
      selectPage(kApkPage);
      setControlText(L"apkinstallprogresslabel", L"正在下载游戏 ...");
      startApkDownload();
      return;
  }
}

void QrDownloaderMainFrame::handleCampaignAssets(const std::wstring& background, const std::wstring& icon,
                                                 const std::wstring& name) {
  // A non-empty background wins: it replaces the backdrop, shows the mask, and hides the icon and
  // name even when those were given too.
  if (!background.empty()) {
    if (toolkit::Control* bg = FindControl(L"backgroundImage")) bg->SetBkImage(background);
    setControlVisible(L"maskLayerControl", true);
    setControlVisible(L"iconControl", false);
    setControlVisible(L"nameLabel", false);
    return;
  }
  // Without a background, both an icon and a name are required; if either is empty, the window is
  // left as it is.
  if (icon.empty() || name.empty()) return;
  // If iconControl is not a QrImageControl, the icon is skipped but the name label is still set.
  if (auto* iconControl = dynamic_cast<QrImageControl*>(FindControl(L"iconControl"))) {
    iconControl->externalFile = 1;
    iconControl->setImage(icon);
  }
  setControlText(L"nameLabel", name);
}
