// The browse button with the real folder dialog, driven with xdotool: the folder
// typed into it comes back as a Windows path and becomes the install folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/qr_downloader_model.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {
class FolderDialogTest : public WindowTest {
 protected:
  std::string profile() const override {
    return std::string(uitest::kPlainProfile) + "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=30000\n";
  }
};
}  // namespace

TEST_F(FolderDialogTest, TypedFolderComesBackAsAWindowsPath) {
  if (!uitest::usePrivateDisplay()) GTEST_SKIP() << "needs Xvfb or a display";
  setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus under xvfb-run
  std::string target = machine->host(L"D:\\games");
  std::filesystem::create_directories(target);
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_NE(frame, nullptr);

  // The dialog runs its own loop on this thread; the keys come from another one, each
  // step once the dialog is in the state it needs.
  std::atomic<bool> answered{false};
  std::thread keys([target, &answered] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uitest::kStateWaitMs);
    // The dialog is on the screen (--sync waits for it; timeout bounds the wait).
    const std::string bound = std::to_string(uitest::kStateWaitMs / 1000);
    if (std::system(("timeout " + bound + " xdotool search --sync --onlyvisible --name '^安装路径' >/dev/null").c_str()) != 0)
      return;
    std::system("xdotool key ctrl+l");
    std::system(("xdotool type --delay 5 '" + target + "/'").c_str());
    // The first Return enters the folder, the next accepts it: Return until the dialog
    // has answered.
    while (!answered && std::chrono::steady_clock::now() < deadline) {
      std::system("xdotool key Return");
      auto again = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!answered && std::chrono::steady_clock::now() < again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  });
  bool clicked = frame->ClickControl(L"userdefinitionBtn") && frame->ClickControl(L"browsebtn");  // returns when the dialog is answered
  answered = true;
  keys.join();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(QrDownloaderModel::instance().installPath(), L"D:\\games\\tessaro\\Corvane9\\");
  EXPECT_EQ(text(frame, L"pathedit"), L"D:\\games\\tessaro\\Corvane9\\");
}
