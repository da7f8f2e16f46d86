/*
 * Runs the 32-bit edition waiting window. A repeating 60 ms tick cycles the loading icon through
 * frames 1 to 12 and closes the window once the elapsed time passes its thresholds. The final
 * message stops the timer, then runs the destroy action.
 */
#include "ui/to32_player_frame.h"

#include <cwchar>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"

namespace {
constexpr int kCloseWhenVersionKnownMs = 2000;  // closes once past this with a version
constexpr int kCloseAlwaysMs = 8001;
}  // namespace

CvTo32PlayerFrame::CvTo32PlayerFrame(std::function<void()> destroyAction, TimerStarter starter)
    : destroyAction_(std::move(destroyAction)), starter_(std::move(starter)) {
  BindNotify(L"btnSure", L"click", [this](toolkit::TNotifyUI&) { Close(); });
}

void CvTo32PlayerFrame::InitWindow() {
  if (starter_) {
    starter_(kTickMs, [this]() { tick(); });
  } else {
    animationTimer.start(kTickMs, utility::makeTask([this]() { tick(); }));
  }
  // Starting at 0 and ticking at once shows frame 1 immediately; this first tick already counts as
  // 60 ms.
  frame_ = 0;
  tick();
}

void CvTo32PlayerFrame::tick() {
  if (++frame_ > kFrames) frame_ = 1;
  if (toolkit::Control* icon = FindControl(L"msgiconimage")) {
    wchar_t name[32];
    std::swprintf(name, 32, L"loading\\%d.png", frame_);
    icon->SetBkImage(name);
  }
  elapsedMs_ += static_cast<int>(kTickMs);
  // With 60 ms ticks the version condition can first close the window on the 34th tick (2040 ms).
  // Otherwise the 134th tick (8040 ms) closes it.
  if (elapsedMs_ > kCloseWhenVersionKnownMs && !QrDownloaderModel::instance().playerVersion().empty()) {
    Close();
  } else if (elapsedMs_ >= kCloseAlwaysMs) {
    Close();
  }
}

void CvTo32PlayerFrame::OnFinalMessage(toolkit::HWND hWnd) {
  animationTimer.stop();
  WindowImplBase::OnFinalMessage(hWnd);
  std::function<void()> action = std::move(destroyAction_);
  if (action) action();
  delete this;
}

void switchTo32BitEdition() {
  ConfigImp::instance().setEdition(4);
  QrDownloaderModel::instance().reloadEditionState();
}
