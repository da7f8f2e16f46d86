// The main window: the ready screen, the folder panel, the install click with its
// checks and boxes, the close request, the pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "ui/downloader_box.h"
#include "ui/main_frame_texts.h"
#include "utility/disk.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {

// Adds nothing to WindowTest; it only groups the main-window tests.
class MainFrameTest : public WindowTest {};

// D: an empty drive whose free space the test sets.
class SpaceTest : public WindowTest, public ::testing::WithParamInterface<int> {
 protected:
  std::string profile() const override {
    // Adds a D: drive to kPlainProfile whose free MiB is the test parameter.
    return std::string(uitest::kPlainProfile) + "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=" +
           std::to_string(GetParam()) + "\n";
  }
};

// D: a drive of 1 MiB that an installed emulator almost fills.
class FullDriveTest : public WindowTest {
 protected:
  std::string profile() const override {
    // Adds a D: drive of 1 MiB to kPlainProfile.
    return std::string(uitest::kPlainProfile) + "[drive D]\nfilesystem=NTFS\nssd=0\nquota_mib=1\n";
  }
};

}  // namespace

TEST_F(MainFrameTest, ReadyScreenComesWhenNoEmulatorRuns) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kReadyPage);
  EXPECT_TRUE(visible(frame, L"protocoleLayout"));
  EXPECT_FALSE(visible(frame, L"preReadyLabel"));
  EXPECT_EQ(text(frame, L"pathedit"), QrDownloaderModel::instance().installPath());
  EXPECT_EQ(text(frame, L"installnowbtn"), L"立即安装");
  EXPECT_EQ(frame->GetWindowText(), L"Corvane模拟器");
  // The window opens 400 high with the folder panel closed.
  EXPECT_EQ(frame->GetWindowRect().height(), 400);
  // The language bundle of the language code was loaded into the model.
  EXPECT_TRUE(log.contains(L"load language language\\downloader_cn.xml"));
  EXPECT_EQ(QrDownloaderModel::instance().languageString(L"Button_install_fast"), L"立即安装");
  screenshot(frame, "page0_ready");
}

TEST_F(MainFrameTest, UncheckingTheLicenceDisablesInstall) {
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(enabled(frame, L"installnowbtn"));
  // Each click toggles the licence option; the second click restores the button.
  ASSERT_TRUE(frame->ClickControl(L"acceptprotocolopt"));
  EXPECT_FALSE(enabled(frame, L"installnowbtn"));
  ASSERT_TRUE(frame->ClickControl(L"acceptprotocolopt"));
  EXPECT_TRUE(enabled(frame, L"installnowbtn"));
}

// The same with real input: xdotool moves the pointer over the option and clicks.
TEST_F(MainFrameTest, UncheckingTheLicenceWithTheMouse) {
  if (!uitest::usePrivateDisplay()) GTEST_SKIP() << "needs Xvfb or a display";
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(enabled(frame, L"installnowbtn"));
  // The window must be mapped before its position means anything on screen.
  ASSERT_TRUE(waitMapped(frame));
  toolkit::Rect option = frame->FindControl(L"acceptprotocolopt")->GetPos();
  toolkit::Rect window = frame->GetWindowRect();
  // Screen coordinates are the window origin plus the control position: 8 pixels in from the
  // option's left edge, at its vertical middle.
  int x = window.left + option.left + 8, y = window.top + (option.top + option.bottom) / 2;
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  // std::system returns 0 when xdotool succeeded.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The X events arrive through the message loop, so the result is polled.
  EXPECT_TRUE(pumpUntil([&] { return !enabled(frame, L"installnowbtn"); }));
}

TEST_F(MainFrameTest, FolderPanelChangesTheHeightOnce) {
  QrDownloaderMainFrame* frame = openMainFrame();
  toolkit::Rect before = frame->GetWindowRect();
  // Opening the panel grows the window from 400 to 444 high and keeps its top-left corner.
  ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
  toolkit::Rect open = frame->GetWindowRect();
  EXPECT_EQ(open.height(), 444);
  EXPECT_EQ(open.left, before.left);
  EXPECT_EQ(open.top, before.top);
  EXPECT_TRUE(visible(frame, L"userdefinitionsui"));
  EXPECT_TRUE(visible(frame, L"backLayout"));
  EXPECT_FALSE(visible(frame, L"userdefinitionLayout"));
  EXPECT_FALSE(visible(frame, L"spaceDefineControl"));
  screenshot(frame, "page0_folder_panel");

  // The same state again does not move the window.
  int sizeLines = log.count(L"OnSize, w = 640, h = 444");
  frame->updateFolderPanel();
  EXPECT_EQ(log.count(L"OnSize, w = 640, h = 444"), sizeLines);

  ASSERT_TRUE(frame->ClickControl(L"backBtn"));
  EXPECT_EQ(frame->GetWindowRect().height(), 400);
  EXPECT_FALSE(visible(frame, L"userdefinitionsui"));
  EXPECT_TRUE(visible(frame, L"spaceDefineControl"));
}

TEST_F(MainFrameTest, AFolderWithEmulatorDataIsCoveredAndLocked) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Any file under vms in the target folder makes it a folder with data, which changes the button
  // text and locks the path edit.
  machine->writeFile(L"C:\\games\\tessaro\\Corvane9\\vms\\x.txt", "x");
  model.setInstallPath(L"C:\\games\\tessaro\\Corvane9\\");
  QrDownloaderMainFrame* frame = openMainFrame();
  EXPECT_EQ(text(frame, L"installnowbtn"), L"覆盖安装");
  EXPECT_FALSE(enabled(frame, L"pathedit"));
}

TEST_F(MainFrameTest, AnUnusableFolderIsRefused) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // The path is set after opening to a drive missing from the profile; the click then shows a box,
  // stays on the ready page and keeps state 0.
  QrDownloaderModel::instance().setInstallPath(L"Q:\\nowhere\\");
  ASSERT_TRUE(frame->ClickControl(L"installnowbtn"));
  EXPECT_NE(boxWith(L"当前安装路径不可用，请重新选择安装路径"), nullptr);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kReadyPage);
  EXPECT_EQ(QrDownloaderModel::instance().installState(), 0);
}

TEST_P(SpaceTest, FourGigabytesAreNeeded) {
  QrDownloaderModel::instance().setInstallPath(L"D:\\tessaro\\Corvane9\\");
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"installnowbtn"));
  msg::MessageBoxWindow* box = boxWith(kSpaceBoxText);
  // 4096 MiB is 4 GiB. 4095 MiB gives the space box with its link and keeps state 0, while 4096
  // MiB moves to the progress page with state 1.
  if (GetParam() < 4096) {
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kReadyPage);
    EXPECT_EQ(box->GetWindowRect().height(), 240);  // two lines on Windows 10
    EXPECT_TRUE(visible(box, L"linkBtn"));
    EXPECT_EQ(QrDownloaderModel::instance().installState(), 0);
    screenshot(box, "space_box");
  } else {
    EXPECT_EQ(box, nullptr);
    EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kProgressPage);
    EXPECT_EQ(QrDownloaderModel::instance().installState(), 1);
    screenshot(frame, "page1_progress_waiting");
  }
}

INSTANTIATE_TEST_SUITE_P(Quota, SpaceTest, ::testing::Values(4095, 4096));

TEST_F(FullDriveTest, AnInstalledEmulatorPassesWithoutSpace) {
  // 1040000 bytes leaves under 1 MiB free, yet an existing qrhost.exe in the target folder lets
  // the install pass without the space check.
  machine->writeFile(L"D:\\tessaro\\Corvane9\\qrhost.exe", std::string(1040000, 'x'));
  ASSERT_LT(helper::disk::getFreeSpaceMB(L"D:\\"), 1.0);
  QrDownloaderModel::instance().setInstallPath(L"D:\\tessaro\\Corvane9\\");
  QrDownloaderMainFrame* frame = openMainFrame();
  ASSERT_TRUE(frame->ClickControl(L"installnowbtn"));
  EXPECT_EQ(boxWith(kSpaceBoxText), nullptr);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kProgressPage);
}

TEST_F(MainFrameTest, LicenceNotAcceptedGivesTheLicenceNotice) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->FindControlAs<toolkit::Option>(L"acceptprotocolopt")->Selected(false, false);
  // The button is disabled by then; the click handler still refuses.
  frame->SendNotifyTo(L"installnowbtn", L"click");
  EXPECT_EQ(boxes().size(), 1u);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kReadyPage);
}

TEST_F(MainFrameTest, CloseWhileInstallingOnlyShowsTheNotice) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // In state 2, close shows only the installing notice: no DownloaderBox, and the window stays.
  QrDownloaderModel::instance().setInstallState(2);
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes().front()->content(), kInstallingNotice);
  EXPECT_EQ(DownloaderBox::current(), nullptr);
  ASSERT_TRUE(uitest::settle());  // a close, had one been asked for, has happened by now
  EXPECT_FALSE(frame->IsDestroyed());
  EXPECT_TRUE(frame->IsWindowVisible());
  screenshot(boxes().front(), "installing_notice");
}

TEST_F(MainFrameTest, TheInstallingNoticeClosesWhenTheInstallEnds) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  QrDownloaderModel::instance().setInstallState(2);
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  ASSERT_NE(boxWith(kInstallingNotice), nullptr);
  // Once the state becomes 3 and the install ends, the notice closes by itself, which the loop has
  // to process before it is gone.
  QrDownloaderModel::instance().setInstallState(3);
  frame->handleInstallEnded(true);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kFinishedPage);
  EXPECT_TRUE(pumpUntil([&] { return boxWith(kInstallingNotice) == nullptr; }));
  EXPECT_FALSE(frame->IsDestroyed());
}

TEST_F(MainFrameTest, CloseAfterTheEndNeedsNoConfirmation) {
  QrDownloaderMainFrame* frame = openMainFrame();
  bool gone = false;
  frame->setDestroyAction([&] { gone = true; });
  int quits = msg::quitRequestCountForTest();
  // After a successful end, close destroys the window without confirmation and adds at least one
  // quit request.
  frame->handleInstallEnded(true);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kFinishedPage);
  EXPECT_TRUE(frame->finished());
  screenshot(frame, "page3_finished");
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  EXPECT_EQ(DownloaderBox::current(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return gone; }));
  EXPECT_GT(msg::quitRequestCountForTest(), quits);
  EXPECT_TRUE(log.contains(L"rootwindow onDestroy!!!!"));
}

TEST_F(MainFrameTest, PagesForTheRecord) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kApkPage);
  // 524288 of 10485760 is 5%, so the bar reads 5 and the detail reads 512KB / 10M.
  frame->onPackageProgress(524288, 10485760);
  EXPECT_EQ(text(frame, L"apkfilenamelabel"), L"512KB<c 8a8a8c> / 10M</c>");
  EXPECT_EQ(progressValue(frame, L"apkinstallprogressbar"), 5);
  screenshot(frame, "page2_game_package");
  // Pages 5 and 6 are selected by number only to be captured.
  frame->selectPage(5);
  screenshot(frame, "page5_download_failed");
  frame->selectPage(6);
  screenshot(frame, "page6_install_failed");
}

TEST_F(MainFrameTest, TitleShowsTheInstalledVersion) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // The version is set after opening, and the title picks it up through the loop, appended after a
  // space.
  QrDownloaderModel::instance().setInstalledVersion(L"9.0.4");
  EXPECT_TRUE(pumpUntil([&] { return text(frame, L"titlename") == L"Corvane模拟器 9.0.4"; }));
}
