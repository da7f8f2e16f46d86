/*
 * Shows the confirmation box for leaving the downloader, with at most one box tracked in a global.
 * show closes any current box, then creates and shows a new one, and the box deletes itself in
 * OnFinalMessage. confirm hides the windows, reports a user cancel, wakes the reporter and quits
 * the message loop. cancel restores the owner window and only closes the box. mode_ picks the
 * button texts and the reason reported.
 */
#include "ui/downloader_box.h"

#include "telemetry/events.h"
#include "ui/message_box.h"
#include "utility/log.h"

namespace {
// Points to the box currently shown. A box's destroyAction_ clears it only while it still points
// to that box, so a replaced box cannot clear its successor.
DownloaderBox* g_exitBox = nullptr;

void setText(toolkit::WindowImplBase* w, const wchar_t* name, const wchar_t* text) {
  if (toolkit::Control* c = w->FindControl(name)) c->SetText(text);
}
}  // namespace

DownloaderBox* DownloaderBox::current() { return g_exitBox; }

DownloaderBox::DownloaderBox(toolkit::HWND owner, int mode, std::function<void()> hideOwnerShadow)
    : ownerWindow_(owner), mode_(mode), hideOwnerShadow_(std::move(hideOwnerShadow)) {}

DownloaderBox* DownloaderBox::show(toolkit::HWND owner, int mode, std::function<void()> hideOwnerShadow) {
  // A new box replaces any box that is open.
  if (g_exitBox != nullptr) g_exitBox->Close();
  auto* box = new DownloaderBox(owner, mode, std::move(hideOwnerShadow));
  box->destroyAction_ = [box] {
    if (g_exitBox == box) g_exitBox = nullptr;
  };
  if (box->Create(owner, L"", toolkit::WS_POPUP, toolkit::WS_EX_TOOLWINDOW) == nullptr) {
    writeLog("DownloaderBox::show", __LINE__, L"cannot create the exit confirmation");
    // Creation failed, so the box is freed here and g_exitBox keeps whatever value it had.
    delete box;
    return nullptr;
  }
  g_exitBox = box;
  box->CenterWindow();
  box->ShowWindow(true, true);
  return box;
}

void DownloaderBox::InitWindow() {
  BindNotify(L"btnLeft", L"click", [this](toolkit::TNotifyUI&) { confirm(); });
  BindNotify(L"btnRight", L"click", [this](toolkit::TNotifyUI&) { cancel(); });
  BindNotify(L"btnSure", L"click", [this](toolkit::TNotifyUI&) { cancel(); });
  if (mode_ == 0) {
    setText(this, L"btnLeft", L"确定");
    setText(this, L"btnRight", L"取消");
    setText(this, L"btnSure", L"确定");
  } else if (mode_ == 1) {
    setText(this, L"descriptlabel", L"退出后下载将会停止，确定退出吗？");
    setText(this, L"btnLeft", L"退出");
    setText(this, L"btnRight", L"继续下载");
  }
}

void DownloaderBox::confirm() {
  // The box and its owner are hidden before the events are raised and the reporter is woken, and
  // the quit is posted last.
  ShowWindow(false, false);
  if (hideOwnerShadow_) hideOwnerShadow_();
  if (ownerWindow_ != nullptr && GetOwner() != nullptr) ownerWindow_->ShowWindow(false, false);
  // Mode 1 reports downloading and also raises a download failure; mode 3 reports installed; any
  // other mode reports normal.
  const char* reason = mode_ == 1 ? "downloading" : mode_ == 3 ? "installed" : "normal";
  events::raiseCancel(events::kUserCancel, reason);
  if (mode_ == 1) events::raiseFailure(events::kDownloadFail, L"user_cancel");
  events::wakeReporter();
  Close();
  msg::postQuitMessage();
}

void DownloaderBox::cancel() {
  if (ownerWindow_ != nullptr && GetOwner() != nullptr) {
    ownerWindow_->EnableWindow(true);
    ownerWindow_->BringWindowToTop();
    ownerWindow_->ShowWindow(toolkit::SW_SHOW);
  }
  Close();
}

void DownloaderBox::OnFinalMessage(toolkit::HWND) {
  if (destroyAction_) destroyAction_();
  // destroyAction_ runs before deletion because it compares this pointer against the global.
  delete this;
}
