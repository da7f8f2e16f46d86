// The main window: creation, the notification table, the ready screen and its
// folder panel, the install click, the close request, the title and the shadow.
// Progress, install folder and flow outcomes are in main_frame_*.cpp.
#include "ui/main_frame.h"

#include <thread>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "telemetry/events.h"
#include "toolkit/toolkit.h"
#include "ui/downloader_box.h"
#include "ui/language_texts.h"
#include "ui/main_frame_texts.h"
#include "ui/message_box.h"
#include "ui/shadow_frame.h"
#include "ui/to32_player_frame.h"
#include "ui/web_addresses.h"
#include "utility/codec.h"
#include "utility/disk.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {
// How many times loadLanguageBundle asks for the bundle and parses it before going on without it.
constexpr int kLanguageAttempts = 3;
// Compared with getOSName's answer; only on a match is preReadyLabel laid out by hand.
constexpr int kWin11 = 19;
}  // namespace

// getText returns the key itself when the table lacks it, so equality with the key marks a missing
// entry; the bundle's text is used then, or else the key.
std::wstring mainFrameText(const char* key) {
  std::wstring text = getText(key);
  if (text != utility::utf8ToWide(key)) return text;
  // Keys the multi-language table lacks are answered by the language bundle.
  std::wstring fromBundle = QrDownloaderModel::instance().languageString(utility::utf8ToWide(key));
  return fromBundle.empty() ? text : fromBundle;
}

// alive_ is shared with every callback and posted task this window hands out, and each of them
// checks it before touching this object.
QrDownloaderMainFrame::QrDownloaderMainFrame() : alive_(std::make_shared<bool>(true)) {}

// Clears the shared alive flag first, so callbacks and tasks still holding it skip this object,
// and then stops the timers.
QrDownloaderMainFrame::~QrDownloaderMainFrame() {
  *alive_ = false;
  progressTimer_.stop();
  titleTimer_.stop();
  killApkTimer();
}

std::wstring QrDownloaderMainFrame::GetSkinFile() {
  return utility::usystem::isVistaOrLater() ? L"mainframe.xml" : L"mainframe_xp.xml";
}

// ---- small control helpers (a control the layout lacks is skipped) ----

void QrDownloaderMainFrame::setControlText(const wchar_t* name, const std::wstring& text) {
  if (toolkit::Control* c = FindControl(name)) c->SetText(text);
}

void QrDownloaderMainFrame::setControlVisible(const wchar_t* name, bool visible) {
  if (toolkit::Control* c = FindControl(name)) c->SetVisible(visible);
}

void QrDownloaderMainFrame::setControlEnabled(const wchar_t* name, bool enabled) {
  if (toolkit::Control* c = FindControl(name)) c->SetEnabled(enabled);
}

void QrDownloaderMainFrame::setProgressValue(const wchar_t* name, int value) {
  if (auto* bar = FindControlAs<toolkit::Progress>(name)) bar->SetValue(value);
}

bool QrDownloaderMainFrame::isProtocolAccepted() const {
  auto* option = FindControlAs<toolkit::Option>(L"acceptprotocolopt");
  // A layout without the option counts as not accepted, which keeps the install button disabled.
  return option != nullptr && option->IsSelected();
}

int QrDownloaderMainFrame::currentPage() const {
  auto* tab = FindControlAs<toolkit::TabLayout>(L"maintab");
  // Gives -1 when the layout has no tab.
  return tab ? tab->GetCurSel() : -1;
}

void QrDownloaderMainFrame::postToWindow(std::function<void()> f) {
  // The copied shared pointer keeps the flag alive after the window is deleted, so the task tests
  // the flag instead of a member of a deleted object.
  std::shared_ptr<bool> alive = alive_;
  utility::UiDispatcher::post(this, [alive, f = std::move(f)]() {
    if (*alive) f();
  });
}

// ---- creation ----

void QrDownloaderMainFrame::loadLanguageBundle() {
  // Each attempt reads the configured file name again; the first bundle that parses ends the loop,
  // and after three failures the window goes on without bundle texts.
  for (int attempt = 0; attempt < kLanguageAttempts; ++attempt) {
    std::wstring file = ConfigImp::instance().getLanguageFile();
    writeLog("QrDownloaderMainFrame::InitWindow", __LINE__, L"load language %s", file.c_str());
    std::string bytes;
    if (toolkit::ReadSkinFile(file, bytes)) {
      if (QrDownloaderModel::instance().loadLanguage(utility::utf8ToWide(bytes.c_str()))) return;
    } else {
      writeLog("QrDownloaderMainFrame::InitWindow", __LINE__, L"get resource error. %d",
               static_cast<int>(utility::GetLastError()));
    }
    std::this_thread::yield();
  }
}

void QrDownloaderMainFrame::InitWindow() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  SetDefaultFont(L"微软雅黑", 12);
  // Font ids 0 to 6 get sizes 12 to 24 in steps of 2; id 3, for example, is 18.
  for (int id = 0; id <= 6; ++id) AddFont(id, L"微软雅黑", 12 + 2 * id);
  // The bundle is loaded before bindNotifications and refreshReadyScreen, whose texts may come
  // from it through mainFrameText.
  loadLanguageBundle();
  SetWindowText(kDisplayTitle);
  bindNotifications();
  refreshReadyScreen();
  setControlText(L"pathedit", model.installPath());
  setControlText(L"titlename", kDisplayTitle);
  std::wstring osName;
  if (utility::usystem::getOSName(osName) == kWin11) {
    if (toolkit::Control* label = FindControl(L"preReadyLabel")) {
      label->SetFloat(true);
      label->SetFixedXY(0, 290);
      label->SetFixedHeight(42);
      label->SetFixedWidth(640);
    }
  }
  // Callbacks are installed after the controls are set up, so a report that arrives at once finds
  // them.
  installModelCallbacks();
  std::shared_ptr<bool> alive = alive_;
  // The title timer puts the installed version into the title every kTitleRefreshMs; the alive
  // test guards against a tick after destruction.
  titleTimer_.start(kTitleRefreshMs, utility::makeTask([this, alive] {
    if (*alive) refreshTitle();
  }));
}

void QrDownloaderMainFrame::installModelCallbacks() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  std::shared_ptr<bool> alive = alive_;
  MainExeWatch::Callbacks watch;
  // Each callback checks alive, so a model report after the window's destruction does nothing.
  watch.onMainExeRunning = [this, alive](bool running) {
    if (*alive) handleMainExeRunning(running);
  };
  watch.onNetworkFailed = [this, alive] {
    if (*alive) handleNetworkFailed();
  };
  model.mainExeWatch().setCallbacks(watch);
  model.onInstallError = [this, alive](int code) {
    if (*alive) handleInstallError(code);
  };
  // The watch is restarted only after its callbacks are set, so its first report reaches
  // handleMainExeRunning.
  model.restartMainExeWatch();

  model.onDownloadSuccess = [this, alive] {
    if (*alive) handleDownloadSuccess();
  };
  model.onDownloadFail = [this, alive] {
    if (*alive) handleDownloadFail();
  };
  model.onDownloadProgress = [this, alive](int percent, int done, int total) {
    if (*alive) handleDownloadProgress(percent, done, total);
  };
  model.onInstallEnded = [this, alive](bool success) {
    if (*alive) handleInstallEnded(success);
  };
  // Called on the configuration thread: the appearance change is posted to this window.
  model.onCampaignAssets = [this, alive](const std::wstring& bg, const std::wstring& icon, const std::wstring& name) {
    // The three strings are captured by value because the posted task outlives this call.
    utility::UiDispatcher::post(this, [this, alive, bg, icon, name] {
      if (*alive) handleCampaignAssets(bg, icon, name);
    });
  };
}

void QrDownloaderMainFrame::clearModelCallbacks() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Paired with installModelCallbacks; after it, the model holds no lambda that captures this
  // window.
  model.mainExeWatch().setCallbacks(MainExeWatch::Callbacks());
  model.onInstallError = nullptr;
  model.onDownloadSuccess = nullptr;
  model.onDownloadFail = nullptr;
  model.onDownloadProgress = nullptr;
  model.onInstallEnded = nullptr;
  model.onCampaignAssets = nullptr;
}

void QrDownloaderMainFrame::bindNotifications() {
  // Wraps a no-argument action as a notify handler that ignores the notification.
  auto on = [this](const wchar_t* name, const wchar_t* type, std::function<void()> f) {
    BindNotify(name, type, [f = std::move(f)](toolkit::TNotifyUI&) { f(); });
  };
  on(L"installnowbtn", L"click", [this] { onInstallClick(); });
  on(L"userdefinitionBtn", L"click", [this] {
    // userDefined_ opens the custom-folder panel, and updateFolderPanel resizes the window to
    // match.
    userDefined_ = 1;
    updateFolderPanel();
  });
  on(L"backBtn", L"click", [this] {
    userDefined_ = 0;
    updateFolderPanel();
  });
  on(L"pathedit", L"killfocus", [this] { onPathEditKillFocus(); });
  on(L"browsebtn", L"click", [this] { onBrowseClick(); });
  on(L"protocollinkbtn", L"click", [this] { openLink(web::licencePage(), true); });
  on(L"addQQGroupBtn", L"click", [this] { openLink(web::qqContactLink(), true); });
  on(L"connectUsBtn", L"click", [this] { openLink(web::qqContactLink(), true); });
  on(L"closebtn", L"click", [this] { onCloseRequest(); });
  on(L"homepageBtn", L"click", [this] { openLink(ConfigImp::instance().getHomepageUrl(), true); });
  on(L"tastenowbtn", L"click", [this] {
    QrDownloaderModel::instance().startEmulatorForLaunch();
    leaveAfterStart();
  });
  on(L"restartPCBtn", L"click", [] { utility::usystem::restartComputer(); });
  on(L"confirmprotocolbtn", L"click", [this] { selectPage(kReadyPage); });
  on(L"downloadByBrowserBtn", L"click",
     [this] { openLink(QrDownloaderModel::instance().getBrowserDownloadUrl(), true); });
  // Ticking the protocol option re-checks whether the install button is enabled.
  on(L"acceptprotocolopt", L"selectchanged", [this] { refreshReadyScreen(); });
}

// ---- screens ----

void QrDownloaderMainFrame::selectPage(int index) {
  if (auto* tab = FindControlAs<toolkit::TabLayout>(L"maintab")) tab->SelectItem(index);
  // Keeps the panel and the window height in step with userDefined_ on every page change.
  updateFolderPanel();
}

void QrDownloaderMainFrame::refreshReadyScreen() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  setControlText(L"installnowbtn", model.hasVmsFolder() ? L"覆盖安装" : mainFrameText("Button_install_fast"));
  std::wstring installPath = model.installPath();
  if (toolkit::Control* edit = FindControl(L"pathedit")) {
    // The field is written only when it differs from the model's path.
    if (edit->GetText() != installPath) edit->SetText(installPath);
  }
  setControlEnabled(L"installnowbtn", isProtocolAccepted());
  updateFolderPanel();
}

void QrDownloaderMainFrame::updateFolderPanel() {
  const bool open = userDefined_ != 0;
  setControlVisible(L"userdefinitionsui", open);
  setControlVisible(L"userdefinitionLayout", !open);
  setControlVisible(L"backLayout", open);

  // The window is moved only when its height differs from the target, and spaceDefineControl is
  // toggled only in that case.
  const int target = open ? kHeightExpanded : kHeightCollapsed;
  toolkit::Rect r = GetWindowRect();
  if (r.height() != target) {
    setControlVisible(L"spaceDefineControl", !open);
    MoveWindow(r.left, r.top, r.width(), target, true);
  }
  // The button text and the folder field follow the folder in every case, also when
  // the height was already right.
  const bool hasVms = QrDownloaderModel::instance().hasVmsFolder();
  setControlText(L"installnowbtn", hasVms ? L"覆盖安装" : L"立即安装");
  setControlEnabled(L"pathedit", !hasVms);
}

void QrDownloaderMainFrame::refreshTitle() {
  std::wstring title = kDisplayTitle;
  std::wstring version = QrDownloaderModel::instance().installedVersion();
  // With no version, the title is the bare display title.
  if (!version.empty()) title += L" " + version;
  setControlText(L"titlename", title);
}

// ---- links ----

void QrDownloaderMainFrame::openLink(const std::wstring& url, bool reportJump) {
  writeLog("QrDownloaderMainFrame::openLink", __LINE__, L"open %s", url.c_str());
  utility::usystem::openUrl(url);
  // reportJump sends a kJump event carrying the URL after the link is opened.
  if (reportJump) events::raiseLink(events::kJump, url);
}

void QrDownloaderMainFrame::openCloudVersion() {
  utility::usystem::openUrl(web::cloudInstaller());
  // Closing the main window here ends the program through OnFinalMessage.
  Close();
}

// ---- install click ----

void QrDownloaderMainFrame::onInstallClick() {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  std::wstring installPath = model.installPath();
  // The checks run in order: a usable path, the start event, the accepted protocol, then free
  // space; each failure shows a box and returns before anything starts, and the start event is
  // raised even when the protocol check then fails.
  if (!helper::disk::isValidInstallPath(installPath)) {
    msg::showNoticeBox(this, getText("prompt"), L"当前安装路径不可用，请重新选择安装路径");
    return;
  }
  events::raise(events::kStartInstall);
  if (!isProtocolAccepted()) {
    msg::showNoticeBox(this, mainFrameText("MsgBox_error"), mainFrameText("MsgBox_accept_protocol"));
    return;
  }
  // The free-space check is skipped when the folder already holds qrhost.exe.
  if (!utility::ufile::fileExists(installPath + L"qrhost.exe")) {
    double freeMB = helper::disk::getFreeSpaceMB(installPath);
    if (freeMB < kSpaceNeededMB) {
      const std::wstring text = kSpaceBoxText;
      msg::IMessageBox* box = msg::showWideBox(this, L"提示", text, msg::ButtonDesc(L"好的", nullptr, 1));
      if (box != nullptr) {
        std::shared_ptr<bool> alive = alive_;
        // The link callback may run after the window is gone, hence the alive test.
        box->setLink(228, 56, 100, 24, [this, alive] {
          if (*alive) openCloudVersion();
        });
        box->setContent(text, 2);
      }
      events::raiseFailure(events::kStartInstallFail, L"space_notEnough");
      return;
    }
  }
  // Collapses the folder panel before switching to the progress page and starting the download.
  userDefined_ = 0;
  selectPage(kProgressPage);
  updateFolderPanel();
  model.startDownloadPlayerEx();
}

// ---- close request ----

void QrDownloaderMainFrame::onCloseRequest() {
  int state = QrDownloaderModel::instance().installState();
  // A failed full installer leaves installState at 2 (its run may even still be
  // waited for): the flow has ended all the same, so the failure decides first.
  if (finished_ == 0 && state == 2) {
    msg::IMessageBox* box = msg::showNoticeBox(this, L"提示", kInstallingNotice, msg::ButtonDesc(L"好的", nullptr, 1));
    // The box is kept so that enterFailedState can close this notice when the flow fails.
    if (box != nullptr) installingNotice_ = dynamic_cast<toolkit::WindowImplBase*>(box);
    return;
  }
  if (finished_ == 0) {
    std::shared_ptr<bool> alive = alive_;
    // While the flow is unfinished, the confirmation box decides; hideShadow runs only when the
    // user confirms there.
    DownloaderBox::show(this, state, [this, alive] {
      if (*alive) hideShadow();
    });
    return;
  }
  // Once the flow has finished, closing is immediate: hide the window, report a user cancel with
  // "installed", hide the shadow, then close.
  ShowWindow(false, false);
  events::raiseCancel(events::kUserCancel, "installed");
  hideShadow();
  Close();
}

// ---- shadow ----

void QrDownloaderMainFrame::createShadow() {
  // No shadow window is made when isWin11 holds, and at most one exists at a time.
  if (utility::usystem::isWin11() || shadow_ != nullptr) return;
  std::shared_ptr<bool> alive = alive_;
  auto* shadow = new CvShadowBgFrame([this, alive] {
    // The shadow's destroy action clears shadow_ only while this window still lives.
    if (*alive) shadow_ = nullptr;
  });
  if (shadow->Create(nullptr, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW) == nullptr) {
    writeLog("QrDownloaderMainFrame::createShadow", __LINE__, L"cannot create the shadow window");
    delete shadow;
    return;
  }
  shadow_ = shadow;
  shadow_->CenterWindow();
  shadow_->ShowWindow(true, false);
}

void QrDownloaderMainFrame::placeShadow() {
  if (shadow_ == nullptr) return;
  toolkit::Rect r = GetWindowRect();
  // The shadow reaches 49 pixels left and right of the window, 41 above and 59 below; a 400x300
  // window at (100,100) gives a 498x400 shadow at (51,59).
  shadow_->SetWindowPos(this, r.left - 49, r.top - 41, r.width() + 98, r.height() + 100);
  shadow_->repaint();
}

void QrDownloaderMainFrame::hideShadow() {
  if (shadow_ != nullptr) shadow_->ShowWindow(false, false);
}

// ---- the 32-bit edition window ----

void QrDownloaderMainFrame::showTo32PlayerFrame() {
  // Only one 32-bit edition window exists; a second request shows the existing one.
  if (to32Window_ != nullptr) {
    to32Window_->ShowWindow(true, true);
    return;
  }
  std::shared_ptr<bool> alive = alive_;
  auto* window = new CvTo32PlayerFrame([this, alive] {
    // The edition switch runs even when the main window is already gone; only the refresh of the
    // controls depends on alive.
    switchTo32BitEdition();
    if (!*alive) return;
    to32Window_ = nullptr;
    QrDownloaderModel& model = QrDownloaderModel::instance();
    setControlText(L"pathedit", model.installPath());
    std::wstring title = getText("titlename");
    std::wstring version = model.installedVersion();
    if (!version.empty()) title += L" " + version;
    // Edition 2 adds "(64)" to the rebuilt title.
    if (ConfigImp::instance().getEdition() == 2) title += L"(64)";
    setControlText(L"titlename", title);
  });
  if (window->Create(this, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW) == nullptr) {
    writeLog("QrDownloaderMainFrame::showTo32PlayerFrame", __LINE__, L"cannot create the 32-bit edition window");
    delete window;
    return;
  }
  to32Window_ = window;
  window->CenterWindow();
  window->ShowWindow(true, true);
}

// ---- window messages ----

toolkit::LRESULT QrDownloaderMainFrame::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // The APK timer message is also passed on to the base handler below.
  if (uMsg == toolkit::WM_TIMER && wParam == kApkTimerId) onApkTimer();
  if (uMsg == kMsgDownloadProgress || uMsg == kMsgDownloadError || uMsg == kMsgDownloadEnd) {
    bool passOn = true;
    LRESULT result = handleDownloadMessage(uMsg, wParam, lParam, passOn);
    // handleDownloadMessage clears passOn to consume a download message, whose result is then
    // returned directly.
    if (!passOn) return result;
  }
  return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

toolkit::LRESULT QrDownloaderMainFrame::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  int width = toolkit::LowWord(lParam), height = toolkit::HighWord(lParam);
  writeLog("QrDownloaderMainFrame::OnSize", __LINE__, L"OnSize, w = %d, h = %d", width, height);
  // A width or height under 30 leaves the shadow where it is.
  if (width >= 30 && height >= 30) placeShadow();
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

toolkit::LRESULT QrDownloaderMainFrame::OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  placeShadow();
  return WindowImplBase::OnSetFocus(uMsg, wParam, lParam, bHandled);
}

toolkit::LRESULT QrDownloaderMainFrame::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  if (uMsg == toolkit::WM_MOVE) placeShadow();
  // bHandled stays FALSE so the base class still processes WM_MOVE and every other message.
  bHandled = FALSE;
  return 0;
}

toolkit::LRESULT QrDownloaderMainFrame::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  // Teardown runs in this order: the shadow, the timers, the model callbacks and model state,
  // queued tasks, then the APK worker, all before the base handler destroys the window.
  killApkTimer();
  writeLog("QrDownloaderMainFrame::OnDestroy", __LINE__, L"rootwindow onDestroy!!!!");
  if (shadow_ != nullptr) {
    CvShadowBgFrame* shadow = shadow_;
    shadow->ShowWindow(false, false);
    shadow->DestroyWindow();  // its destroy action forgets it
    shadow_ = nullptr;
  }
  titleTimer_.stop();
  progressTimer_.stop();
  clearModelCallbacks();
  QrDownloaderModel::instance().clear();
  // Drops tasks posted to this window that have not run yet.
  utility::UiDispatcher::cancel(this);
  if (apkWorker_) apkWorker_->stop(2000);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void QrDownloaderMainFrame::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  // destroyAction_ is moved out before delete this, because the member goes with the object; the
  // quit message follows, so the program ends with the main window.
  std::function<void()> action = std::move(destroyAction_);
  delete this;
  if (action) action();
  msg::postQuitMessage();
}

void QrDownloaderMainFrame::enterFailedState() {
  // Setting stopped_ and finished_ makes a later onCloseRequest close at once instead of asking.
  stopped_ = 1;
  progressTimer_.stop();
  finished_ = 1;
  closeInstallingNotice();
  // The tick's "正在安装模拟器 ... n%" would claim an installation that has ended.
  setControlText(L"installprogresslabel", kInstallFailedHeadline);
  setControlText(L"filenamelabel", L"");
}

void QrDownloaderMainFrame::closeInstallingNotice() {
  // The stored pointer is cleared first, so a second call does nothing.
  const void* handle = installingNotice_;
  installingNotice_ = nullptr;
  if (handle == nullptr) return;
  auto* box = dynamic_cast<msg::MessageBoxWindow*>(toolkit::WindowImplBase::FromHandle(handle));
  // The window is looked up again from the stored value and closed only if it is still a live
  // message box showing kInstallingNotice.
  if (box != nullptr && !box->IsDestroyed() && box->content() == kInstallingNotice) box->Close();
}
