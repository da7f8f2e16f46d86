// The exit confirmation of the main window. At most one is open: opening another
// closes the earlier one. Confirming ends the program; cancelling returns to the
// main window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/window.h"

class DownloaderBox : public toolkit::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"DownloaderBox";

  // Opens the confirmation owned by owner in mode (the model's installState).
  // hideOwnerShadow hides the owner's shadow window when the user confirms.
  static DownloaderBox* show(toolkit::HWND owner, int mode, std::function<void()> hideOwnerShadow);
  // The open confirmation, or none.
  static DownloaderBox* current();

  std::wstring GetWindowClassName() const override { return kClassName; }
  toolkit::UINT GetClassStyle() const override { return 3; }
  std::wstring GetSkinFile() override { return L"downloaderbox.xml"; }
  void InitWindow() override;
  void OnFinalMessage(toolkit::HWND) override;

  int mode() const { return mode_; }

 private:
  DownloaderBox(toolkit::HWND owner, int mode, std::function<void()> hideOwnerShadow);
  void confirm();
  void cancel();

  std::function<void()> destroyAction_;
  toolkit::HWND ownerWindow_;
  int mode_;
  std::function<void()> hideOwnerShadow_;
};
