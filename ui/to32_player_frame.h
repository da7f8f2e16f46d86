// The short waiting window shown while the installer switches to the edition for
// 32-bit systems. It animates a loading icon and closes itself about 2 seconds after
// it opened once the catalogue's installer version is known, after about 8 seconds
// otherwise; closing it always runs its destroy action (the edition switch).
#pragma once

#include <functional>

#include "toolkit/window.h"
#include "utility/task.h"

class CvTo32PlayerFrame : public toolkit::WindowImplBase {
 public:
  static constexpr unsigned kTickMs = 60;
  static constexpr int kFrames = 12;

  // Starts the repeating tick (the window's animation timer by default).
  using TimerStarter = std::function<bool(unsigned intervalMs, std::function<void()> tick)>;

  explicit CvTo32PlayerFrame(std::function<void()> destroyAction, TimerStarter starter = nullptr);

  std::wstring GetWindowClassName() const override { return L"CvTo32PlayerFrame"; }
  std::wstring GetSkinFile() override { return L"xml_to32player.xml"; }
  void InitWindow() override;
  void OnFinalMessage(toolkit::HWND hWnd) override;

  void tick();
  int frame() const { return frame_; }
  int elapsedMs() const { return elapsedMs_; }

 private:
  std::function<void()> destroyAction_;
  TimerStarter starter_;
  utility::UiTimer animationTimer;
  int frame_ = 1;
  int elapsedMs_ = 0;
};

// The edition switch of the 32-bit edition window: edition 4, then the model
// re-derives its edition state (install folder, installed version, catalogue values).
void switchTo32BitEdition();
