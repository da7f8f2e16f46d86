// The box shown when every download route of the full installer failed: retry,
// download with the browser, or exit. At most one exists.
#pragma once

#include <functional>
#include <string>

#include "toolkit/window.h"

class DownloaderErrorBox : public toolkit::WindowImplBase {
 public:
  static constexpr const wchar_t* kClassName = L"DownloaderErrorBox";

  // result(retry) runs after the box is gone.
  DownloaderErrorBox(std::function<void(bool retry)> result);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFile() override { return L"downloaderErrorBox.xml"; }
  void InitWindow() override;
  void OnFinalMessage(toolkit::HWND) override;

  bool retry() const { return retry_ != 0; }

 private:
  std::function<void(bool)> result_;
  unsigned char retry_ = 0;
};
