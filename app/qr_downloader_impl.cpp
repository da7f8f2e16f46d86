/*
 * The application object starts the installer UI and answers window messages from other processes.
 * entrance stops at once when the model reports another running instance. Otherwise it shows the
 * main window, opens the message endpoint and raises the start-download event. showMainFrame
 * creates the window on first use and re-applies the operating-system gates on every call.
 * mainFrame, mainFrameGone and the shared alive flag tie this object to a window that deletes
 * itself and may outlive it.
 */
#include "app/qr_downloader_impl.h"

#include <string>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "install/teardown.h"
#include "telemetry/events.h"
#include "ui/language_texts.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/web_addresses.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"
#include "utility/wintypes.h"

namespace {
// Window styles of the main window (the toolkit's windows are borderless either way).
constexpr toolkit::DWORD kWsClipSiblings = 0x04000000u;
constexpr toolkit::DWORD kWsClipChildren = 0x02000000u;
constexpr toolkit::DWORD kWsThickFrame = 0x00040000u;

}  // namespace

// The main window may already be gone (it deletes itself): never touch it here.
QrDownloaderImpl::~QrDownloaderImpl() { *alive = false; }

bool QrDownloaderImpl::entrance() {
  // On this path neither the window nor the endpoint is created.
  if (QrDownloaderModel::instance().popupExistPwnd()) {
    writeLog("QrDownloaderImpl::entrance", __LINE__, L"It's exist");
    return false;
  }
  writeLog("QrDownloaderImpl::entrance", __LINE__, L"player path is %s", utility::ufile::getExeDir().c_str());
  showMainFrame();
  openEndpoint();
  // Raised even when openEndpoint could not open the endpoint, since it reports no result.
  events::raise(events::kStartDownload);
  return true;
}

// This instance holds the single-instance mutex, so it must hold the endpoint too: a
// live endpoint of that name belongs to an instance that has released the mutex and
// is ending (or to a program that does not give it up), and is taken over.
void QrDownloaderImpl::openEndpoint() {
  static const char* kFunction = "QrDownloaderImpl::entrance";
  bool opened = ipc.create(kInstanceId, this);
  // Only an "already exists" failure is retried with TakeOver; any other error goes straight to
  // the log below.
  if (!opened && utility::GetLastError() == utility::kErrorAlreadyExists) {
    writeLog(kFunction, __LINE__, L"the window-message endpoint is held by an ending instance, taking it over");
    opened = ipc.create(kInstanceId, this, utility::WindowIPC::Existing::TakeOver);
    if (opened) writeLog(kFunction, __LINE__, L"window-message endpoint taken over");
  }
  if (!opened) {
    writeLog(kFunction, __LINE__, L"cannot open the window-message endpoint, error:%d",
             static_cast<int>(utility::GetLastError()));
    // Without an endpoint, no closing hook is bound and the program runs on without it.
    return;
  }
  // Closed with the mutex, when the window closes, not when the process ends.
  bindEndpointToInstance([this, alive = alive] {
    if (*alive) ipc.close();
  });
}

void QrDownloaderImpl::closeMainFrame() {
  // Close only asks the window to end; the pointer is cleared later, by the destroy action.
  if (mainFrame != nullptr) mainFrame->Close();
}

void QrDownloaderImpl::showMainFrame() {
  writeLog("QrDownloaderImpl::showMainFrame", __LINE__, L"player, create main window...");
  // After the window ended or failed to be created, a later call, such as a bring-to-front
  // message, does not build a second window.
  if (mainFrameGone) return;
  if (mainFrame == nullptr) {
    toolkit::DWORD style = toolkit::WS_POPUP | kWsClipSiblings | kWsClipChildren;
    if (!utility::usystem::isVistaOrLater()) style |= toolkit::WS_SYSMENU | kWsThickFrame;
    auto* frame = new QrDownloaderMainFrame();
    if (frame->Create(nullptr, L"", style, 0) == nullptr) {
      // Without its window the installer has nothing to show: end the loop at once.
      writeLog("QrDownloaderImpl::showMainFrame", __LINE__, L"cannot create the main window");
      // The frame never became a window, so it is deleted here, and mainFrameGone blocks any
      // retry.
      delete frame;
      mainFrameGone = true;
      msg::postQuitMessage();
      return;
    }
    mainFrame = frame;
    // A window that ends after this object finds alive false and leaves the freed object alone.
    mainFrame->setDestroyAction([this, alive = alive] {
      if (!*alive) return;
      mainFrame = nullptr;
      mainFrameGone = true;
    });
    // Icon, centring and shadow are set once, at creation; the shadow is placed again on every
    // show.
    mainFrame->SetIcon(L"common/logo_small.png");
    mainFrame->CenterWindow();
    mainFrame->createShadow();
  }
  mainFrame->ShowWindow(true, true);
  mainFrame->placeShadow();
  mainFrame->BringWindowToTop();
  utility::usystem::bringWindowToFront(mainFrame);
  // Runs on every show, so a bring-to-front message brings a gate's box up again.
  applySystemGates();
}

// Before Vista the program is refused outright. A 64-bit system passes. A 32-bit system is stopped
// only for editions 5 and 3: edition 3 gets the choice box, while edition 4 returns after the log
// line.
void QrDownloaderImpl::applySystemGates() {
  if (!utility::usystem::isVistaOrLater()) {
    msg::showNoticeBox2(mainFrame, L"提示",
                        L"此软件版本与正在运行的windows版本不兼容\r\n请更新为windows 7以上版本后重新安装",
                        msg::ButtonDesc(L"确定", [this] {
                          events::raiseCancel(events::kUserCancel, "win_xp", events::Wake::Yes);
                          closeMainFrame();
                        }, 1));
    return;
  }
  if (utility::usystem::is64BitOS()) return;
  writeLog("QrDownloaderImpl::showMainFrame", __LINE__, L"32 system!!!");
  int edition = ConfigImp::instance().getEdition();
  if (edition != 5 && edition != 3) return;
  msg::showChoiceBox(mainFrame, L"提示", L"当前模拟器不兼容 32 位操作系统，请下载兼容版本",
                     msg::ButtonDesc(L"退出", [this] {
                       events::raiseCancel(events::kUserCancel, "win_32", events::Wake::Yes);
                       closeMainFrame();
                     }, 0),
                     msg::ButtonDesc(L"立即下载", [this] {
                       // mainFrame may already be null when the button is pressed, if the window
                       // ended first.
                       if (mainFrame != nullptr) mainFrame->showTo32PlayerFrame();
                     }, 1));
}

// Always returns 0. Unknown messages and progress reports change no state.
long QrDownloaderImpl::onHandleWindowIPC(unsigned message, long long wParam, long long lParam) {
  static const char* kFunction = "QrDownloaderImpl::onHandleWindowIPC";
  writeLog(kFunction, __LINE__, L"onHandleWindowIPC, msg = %d", static_cast<int>(message));
  switch (message) {
    case kMsgBringToFront:
      showMainFrame();
      break;
    case kMsgInstallError: {
      // The installer's error code arrives in wParam and is narrowed to int.
      int code = static_cast<int>(wParam);
      writeLog(kFunction, __LINE__, L"install error %d", code);
      writeLog(kFunction, __LINE__, L"player install error! %d", code);
      events::raiseErrorCode(events::kInstallFail, code, events::Wake::Yes);
      msg::showActionBox(mainFrame, L"安装错误", L"安装失败，请点击“查看帮助”按顺序处理",
                         msg::ButtonDesc(getText("view_help"), [this] {
                           utility::usystem::openUrl(web::helpArticle());
                           closeMainFrame();
                         }, 1));
      if (mainFrame != nullptr) mainFrame->enterFailedState();
      QrDownloaderModel::instance().setDeletePackageByExist();
      break;
    }
    case kMsgInstallSuccess:
      writeLog(kFunction, __LINE__, L"install sucess");
      // Success only raises the event; the window is left as it is.
      events::raise(events::kCompleteInstall, events::Wake::Yes);
      break;
    case kMsgInstallProgress:
      writeLog(kFunction, __LINE__, L"install progress: %d", static_cast<int>(wParam));
      break;
    default:
      break;
  }
  return 0;
}
