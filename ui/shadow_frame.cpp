/*
 * Shadow window that keeps its content layout 96 pixels smaller than its client area and runs its
 * destroy action once, when the window is finally gone.
 */
#include "ui/shadow_frame.h"

#include "utility/log.h"

CvShadowBgFrame::CvShadowBgFrame(std::function<void()> destroyAction) : destroyAction_(std::move(destroyAction)) {}

void CvShadowBgFrame::repaint() {
  toolkit::Control* content = FindControl(L"contentLayout");
  if (content == nullptr) return;
  toolkit::Size size = GetClientSize();
  // Example: a 600x400 client area gives a 504x304 content layout.
  content->SetFixedWidth(size.cx - 96);
  content->SetFixedHeight(size.cy - 96);
}

toolkit::LRESULT CvShadowBgFrame::OnSize(toolkit::UINT uMsg, toolkit::WPARAM wParam, toolkit::LPARAM lParam,
                                         toolkit::BOOL& bHandled) {
  writeLog("CvShadowBgFrame::OnSize", __LINE__, L"OnSize, w = %d, h = %d", toolkit::LowWord(lParam),
           toolkit::HighWord(lParam));
  return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

void CvShadowBgFrame::OnFinalMessage(toolkit::HWND hWnd) {
  // The action is moved out first so it runs at most once. delete this comes last because no
  // member may be touched after it.
  std::function<void()> action = std::move(destroyAction_);
  if (action) action();
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
