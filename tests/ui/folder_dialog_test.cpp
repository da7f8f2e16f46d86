// The browse button with the real folder dialog, driven with xdotool: the folder
// typed into it comes back as a Windows path and becomes the install folder.
#include <gtest/gtest.h>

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

  // The dialog runs its own loop on this thread; the keys come from another one.
  std::thread keys([target] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::system("xdotool key ctrl+l");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::system(("xdotool type --delay 5 '" + target + "/'").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::system("xdotool key Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::system("xdotool key Return");
  });
  ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
  ASSERT_TRUE(frame->ClickControl(L"browsebtn"));  // returns when the dialog is answered
  keys.join();
  EXPECT_EQ(QrDownloaderModel::instance().installPath(), L"D:\\games\\tessaro\\Corvane9\\");
  EXPECT_EQ(text(frame, L"pathedit"), L"D:\\games\\tessaro\\Corvane9\\");
}
