// Window tests: a private machine, the toolkit with the linked skin package, and the
// model reset to the start. The windows are real toolkit windows on the display that
// xvfb-run provides.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "toolkit/window.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"

namespace uitest {

// C: a plain disk with room; used by the tests that do not care about drives.
inline constexpr const char* kPlainProfile = "[drive C]\nfilesystem=NTFS\nssd=0\nquota_mib=60000\n";

// Tests that send real input (xdotool) get an X server of their own, so that the
// windows of tests running in parallel on the shared display cannot take the input.
// Call before the first window exists; when the toolkit already has a display (the
// whole binary in one process), that display is used. The server ends with the
// test process. False when no display can be had.
bool usePrivateDisplay();

// The bound of every wait for a state: far above what a quiet machine needs, so that
// a busy one (other builds and tests on the same cores) still gets there. A passing
// test never waits for it.
inline constexpr int kStateWaitMs = 60000;

// Runs the UI thread's loop until every task posted so far has run and nothing is
// left to dispatch (the loop is idle). Use it instead of pumping for a fixed time
// before checking that something did not happen.
bool settle(int maxMs = kStateWaitMs);

// Pumps the loop until pred holds, at most maxMs.
bool pumpUntilState(const std::function<bool()>& pred, int maxMs = kStateWaitMs);

class WindowTest : public ::testing::Test {
 protected:
  virtual std::string profile() const { return kPlainProfile; }
  void SetUp() override;
  void TearDown() override;

  // Creates and shows the main window; waits for the ready screen when asked.
  QrDownloaderMainFrame* openMainFrame(bool waitReady = true);

  bool pumpUntil(const std::function<bool()>& pred, int maxMs = kStateWaitMs);
  // Until the window is on the screen (mapped and viewable).
  bool waitMapped(toolkit::WindowImplBase* w);

  // The open general boxes; the one showing text, or none.
  std::vector<msg::MessageBoxWindow*> boxes() const;
  msg::MessageBoxWindow* boxWith(const std::wstring& text) const;
  template <typename T>
  T* firstWindow(const wchar_t* className) const {
    auto found = toolkit::WindowImplBase::FindWindows(className);
    return found.empty() ? nullptr : dynamic_cast<T*>(found.front());
  }
  // Clicks the box's button labelled text; false when there is none.
  bool clickBoxButton(msg::MessageBoxWindow* box, const std::wstring& text);

  std::wstring text(toolkit::WindowImplBase* w, const wchar_t* control) const;
  bool visible(toolkit::WindowImplBase* w, const wchar_t* control) const;
  bool enabled(toolkit::WindowImplBase* w, const wchar_t* control) const;
  int progressValue(toolkit::WindowImplBase* w, const wchar_t* control) const;

  // Puts the stand-in full installer where the download would have left the
  // installer, with its settings (CORVANE_STANDIN, cleared after the test). False
  // when the stand-in is not built.
  bool placeStandinInstaller(const std::string& settings);

  // Writes a screenshot into <build>/ui-screens/<name>.png; returns the host path.
  std::string screenshot(toolkit::WindowImplBase* w, const std::string& name);

  std::unique_ptr<testing_support::TestMachine> machine;
  testing_support::LogRecorder log;
};

}  // namespace uitest
