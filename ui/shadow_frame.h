// The shadow window: a larger translucent window kept directly behind the main
// window to draw its drop shadow.
#pragma once

#include <functional>

#include "toolkit/window.h"

class CvShadowBgFrame : public toolkit::WindowImplBase {
 public:
  // destroyAction runs from the final message (the main window forgets its shadow).
  explicit CvShadowBgFrame(std::function<void()> destroyAction = nullptr);

  std::wstring GetWindowClassName() const override { return L"cvshadowwindow_install"; }
  std::wstring GetSkinFile() override { return L"xml_shadowframe.xml"; }

  // Sizes the content layout to the window: 96 pixels narrower and lower.
  void repaint();

  toolkit::LRESULT OnSize(toolkit::UINT uMsg, toolkit::WPARAM wParam, toolkit::LPARAM lParam,
                          toolkit::BOOL& bHandled) override;
  void OnFinalMessage(toolkit::HWND hWnd) override;

 private:
  std::function<void()> destroyAction_;
};
