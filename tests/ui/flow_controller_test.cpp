// The flow controller: single instance, the system gates and the installer's messages.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "acquire/config_imp.h"
#include "app/qr_downloader_impl.h"
#include "app/qr_downloader_model.h"
#include "install/teardown.h"
#include "ui/downloader_box.h"
#include "ui/main_frame_texts.h"
#include "ui/shadow_frame.h"
#include "utility/machine.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {

// Each test gets its own application object. It is reset only after the window fixture's teardown,
// so the fixture tears down while the app still exists.
class FlowTest : public WindowTest {
 protected:
  std::unique_ptr<QrDownloaderImpl> app = std::make_unique<QrDownloaderImpl>();
  void TearDown() override {
    WindowTest::TearDown();
    app.reset();
  }
};

class XpTest : public FlowTest {
 protected:
  // A Windows XP machine: reported and real version 5.1, build 2600, placed before the plain
  // profile.
  std::string profile() const override {
    return std::string("[system]\nreported_version=5.1\nreal_version=5.1\nreal_build=2600\n") +
           uitest::kPlainProfile;
  }
};

class ThirtyTwoBitTest : public FlowTest {
 protected:
  // A 32-bit x86 machine with real version 6.1, build 7601.
  std::string profile() const override {
    return std::string("[system]\narchitecture=x86\nreal_version=6.1\nreal_build=7601\n") + uitest::kPlainProfile;
  }
};

// Polls a state of another process until it holds, at most the generous bound.
bool waitForState(const std::function<bool()>& holds) {
  // Checks the state, and only when it fails checks the deadline, then sleeps 20 ms. It returns
  // true as soon as the state holds and false once kStateWaitMs has passed without it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uitest::kStateWaitMs);
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Texts that boxWith matches to find the gate boxes opened for old Windows and for 32-bit systems.
const wchar_t kXpText[] = L"此软件版本与正在运行的windows版本不兼容\r\n请更新为windows 7以上版本后重新安装";
const wchar_t k32Text[] = L"当前模拟器不兼容 32 位操作系统，请下载兼容版本";

}  // namespace

// On the plain profile, the entrance opens a visible main frame with no gate box. A client opened
// on kInstanceId posts 11126 with 42 and then 11127. The test relies on the posts being handled in
// order, so once 11127 is logged the progress of 42 is already logged too.
TEST_F(FlowTest, EntranceOpensTheWindowAndTheEndpoint) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_TRUE(boxes().empty());  // Windows 10, 64 bits: no gate
  EXPECT_TRUE(log.contains(L"player, create main window..."));

  utility::WindowIPC client;
  ASSERT_TRUE(client.open(kInstanceId));
  ASSERT_TRUE(client.post(11126, 42, 0));
  ASSERT_TRUE(client.post(11127, 0, 0));
  EXPECT_TRUE(pumpUntil([&] { return log.contains(L"onHandleWindowIPC, msg = 11127"); }));
  EXPECT_TRUE(log.contains(L"install progress: 42"));
  EXPECT_TRUE(boxes().empty());
}

// A second application object in the same process finds the first running. Its entrance returns
// false and logs "It's exist", and it opens no frame. The first receives 11123 and comes back from
// minimized, with still just one main frame window.
TEST_F(FlowTest, ASecondInstanceBringsTheFirstForward) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  frame->Minimize();
  ASSERT_TRUE(frame->IsMinimized());

  QrDownloaderImpl second;
  EXPECT_FALSE(second.entrance());
  EXPECT_TRUE(log.contains(L"It's exist"));
  EXPECT_EQ(second.mainFrameForTest(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return log.contains(L"onHandleWindowIPC, msg = 11123"); }));
  EXPECT_FALSE(frame->IsMinimized());
  EXPECT_TRUE(frame->IsWindowVisible());
  EXPECT_EQ(toolkit::WindowImplBase::FindWindows(L"updateMainframe").size(), 1u);
}

// An installer failure message with code -1 opens the help box. It marks the frame stopped and
// finished and sets the model to delete the package. The help button then closes the main frame.
TEST_F(FlowTest, InstallerFailureMessageShowsTheHelpAndMarksThePackage) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  app->onHandleWindowIPC(11124, -1, 0);
  EXPECT_TRUE(log.contains(L"install error -1"));
  EXPECT_TRUE(log.contains(L"player install error! -1"));
  msg::MessageBoxWindow* box = boxWith(L"安装失败，请点击“查看帮助”按顺序处理");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(frame->stopped());
  EXPECT_TRUE(frame->finished());
  EXPECT_TRUE(QrDownloaderModel::instance().deletePackage());
  EXPECT_TRUE(log.contains(L"delete package"));
  screenshot(box, "installer_failed_box");

  // The help button opens the help page and closes the window.
  ASSERT_TRUE(clickBoxButton(box, L"查看帮助"));
  EXPECT_TRUE(pumpUntil([&] { return app->mainFrameForTest() == nullptr; }));
}

namespace {
// A failed-install case: name labels the test and its screenshot, and boxText is the failure box
// expected. An empty standin places no installer file; otherwise its settings are written before
// the run.
struct FailureCase {
  const char* name;
  std::string standin;  // the stand-in installer's settings; "" = no installer file at all
  std::wstring boxText;
};

class FailedInstallTest : public FlowTest, public ::testing::WithParamInterface<FailureCase> {};
}  // namespace

// The full installer fails, by its own message or because its run fails. The window
// leaves the installing screen: the "please do not quit" notice opened meanwhile
// closes, the page stops saying "installing", and the close button closes.
TEST_P(FailedInstallTest, TheWindowLeavesTheInstallingState) {
  // Skips when a non-empty standin cannot be placed. The installing state is reached by selecting
  // the progress page and reporting a finished download, which sets install state 2. A close click
  // then opens the installing notice. The failure must close that notice, stop the progress timer,
  // set the labels, and make close end the program directly.
  const FailureCase& c = GetParam();
  if (!c.standin.empty() && !placeStandinInstaller(c.standin)) GTEST_SKIP() << "the stand-in is not built";
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  ASSERT_TRUE(pumpUntil([&] { return visible(frame, L"installnowbtn"); }));
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  frame->handleDownloadSuccess();
  ASSERT_EQ(QrDownloaderModel::instance().installState(), 2);
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  ASSERT_NE(boxWith(kInstallingNotice), nullptr);

  ASSERT_TRUE(pumpUntil([&] { return boxWith(c.boxText) != nullptr; })) << "no failure box";
  EXPECT_TRUE(pumpUntil([&] { return boxWith(kInstallingNotice) == nullptr; })) << "the notice stayed open";
  EXPECT_TRUE(frame->finished());
  EXPECT_FALSE(frame->progressTimerActive());
  EXPECT_EQ(text(frame, L"installprogresslabel"), L"安装失败");
  EXPECT_EQ(text(frame, L"filenamelabel"), L"");
  screenshot(frame, std::string("install_failed_page_") + c.name);

  // Close behaves as after the end: no notice, no confirmation, the window goes.
  ASSERT_TRUE(frame->ClickControl(L"closebtn"));
  EXPECT_EQ(boxWith(kInstallingNotice), nullptr);
  EXPECT_EQ(DownloaderBox::current(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return app->mainFrameForTest() == nullptr; }));
}

// Two failures: the installer reports failure code 1603 itself, or no installer file exists so the
// run fails. Each expects its own box text.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedInstallTest,
    ::testing::Values(FailureCase{"message", "result=fail;code=1603;progress=2", L"安装失败，请点击“查看帮助”按顺序处理"},
                      FailureCase{"run", "", L"数据错误，请使用浏览器直接下载完整包"}),
    [](const auto& info) { return std::string(info.param.name); });

// On XP the frame loads the XP skin and the compatibility box opens. On that layout, confirming
// the licence from page 1 goes back to page 0, and the box's OK button closes the main frame.
TEST_F(XpTest, OldWindowsIsRefused) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetSkinFile(), L"mainframe_xp.xml");
  msg::MessageBoxWindow* box = boxWith(kXpText);
  ASSERT_NE(box, nullptr);
  screenshot(box, "xp_box");
  screenshot(frame, "xp_mainframe");
  // The XP layout's licence page returns to page 0.
  frame->selectPage(1);
  ASSERT_TRUE(frame->ClickControl(L"confirmprotocolbtn"));
  EXPECT_EQ(frame->currentPage(), 0);

  ASSERT_TRUE(clickBoxButton(box, L"确定"));
  EXPECT_TRUE(pumpUntil([&] { return app->mainFrameForTest() == nullptr; }));
}

// On the 32-bit profile with the default edition, the entrance logs the 32-bit detection and opens
// the compatibility box. Its download button opens exactly one 32-bit edition window.
TEST_F(ThirtyTwoBitTest, EditionsThreeAndFiveGetTheBox) {
  ASSERT_TRUE(app->entrance());
  EXPECT_TRUE(log.contains(L"32 system!!!"));
  msg::MessageBoxWindow* box = boxWith(k32Text);
  ASSERT_NE(box, nullptr);
  screenshot(box, "win32_box");
  // "立即下载" opens the 32-bit edition window once.
  ASSERT_TRUE(clickBoxButton(box, L"立即下载"));
  EXPECT_NE(app->mainFrameForTest()->to32Window(), nullptr);
  EXPECT_EQ(toolkit::WindowImplBase::FindWindows(L"CvTo32PlayerFrame").size(), 1u);
}

// With edition 4, the 32-bit system is still detected and logged, but no compatibility box opens.
TEST_F(ThirtyTwoBitTest, OtherEditionsGoOn) {
  ConfigImp::instance().setEdition(4);
  ASSERT_TRUE(app->entrance());
  EXPECT_TRUE(log.contains(L"32 system!!!"));
  EXPECT_EQ(boxWith(k32Text), nullptr);
}

// Two real processes: the second start brings the first forward and exits with 0.
TEST(FlowProcessTest, SecondStartExitsWithZero) {
  std::string program = std::string(CORVANE_BINARY_DIR) + "/app/corvane-installer";
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "the installer program is not built";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (xvfb-run)";
  testing_support::TestMachine machine(uitest::kPlainProfile);
  // Points the machine root at the temporary test machine and every service host at local port 9.
  std::string env = "CORVANE_MACHINE=" + machine.root() +
                    " CORVANE_RESOURCE_HOST=127.0.0.1:9 CORVANE_CONFIG_HOST=127.0.0.1:9"
                    " CORVANE_CDN_HOST=127.0.0.1:9 CORVANE_TELEMETRY_HOST=127.0.0.1:9 ";
  std::string pidFile = machine.root() + "/first.pid";
  // The first run is put in the background by the shell, and $! writes its PID to the file, so the
  // system call returns at once.
  ASSERT_EQ(std::system((env + program + " >/dev/null 2>&1 & echo $! > " + pidFile).c_str()), 0);
  int firstPid = 0;
  std::ifstream(pidFile) >> firstPid;
  ASSERT_GT(firstPid, 0);

  // The log path is a Windows path under app data, mapped to the host file on the test machine.
  std::string logFile = machine.host(utility::machine::appDataDir() + L"\\downloader\\downloader.log");
  auto logText = [&] {
    std::ifstream in(logFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string endpoint = utility::machine::runFolder() + "/" + utility::windowEndpointName(kInstanceId);
  ASSERT_TRUE(waitForState([&] { return std::filesystem::exists(endpoint); }))
      << "the first instance did not open its endpoint";

  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS decode into the exit code.
  int status = std::system((env + program + " >/dev/null 2>&1").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The log has its own writer thread: the line comes a little later.
  EXPECT_TRUE(waitForState([&] { return logText().find("onHandleWindowIPC, msg = 11123") != std::string::npos; }));
  EXPECT_NE(logText().find("It's exist"), std::string::npos);
  ::kill(firstPid, SIGTERM);
  // The first instance is not this process's child: it is gone when no signal reaches it.
  EXPECT_TRUE(waitForState([&] { return ::kill(firstPid, 0) != 0; }));
}

namespace {
// A Windows 11 machine: real version 10.0, build 22631.
class Win11FlowTest : public FlowTest {
 protected:
  std::string profile() const override {
    return std::string("[system]\nreal_version=10.0\nreal_build=22631\n") + uitest::kPlainProfile;
  }
};
}  // namespace

// After moving the frame to 100,120 at 640 by 400, the shadow window must frame it with margins of
// 49 left, 41 top, 49 right and 59 below. That gives 738 by 500 from 51,79. Opening the folder
// panel must raise the shadow's height to 544.
TEST_F(FlowTest, TheShadowSitsBehindTheWindow) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  ASSERT_NE(frame->shadow(), nullptr);
  frame->MoveWindow(100, 120, 640, 400);
  toolkit::Rect shadow = frame->shadow()->GetWindowRect();
  EXPECT_EQ(shadow, (toolkit::Rect{51, 79, 51 + 738, 79 + 500}));
  // Opening the folder panel makes the window and its shadow higher.
  ASSERT_TRUE(frame->ClickControl(L"userdefinitionBtn"));
  EXPECT_EQ(frame->shadow()->GetWindowRect().height(), 544);
}

// On the Windows 11 profile there is no shadow window, and preReadyLabel is floated at 0,290 with
// a size of 640 by 42.
TEST_F(Win11FlowTest, NoShadowAndTheWaitingTextMoves) {
  ASSERT_TRUE(app->entrance());
  QrDownloaderMainFrame* frame = app->mainFrameForTest();
  EXPECT_EQ(frame->shadow(), nullptr);
  toolkit::Control* label = frame->FindControl(L"preReadyLabel");
  EXPECT_TRUE(label->IsFloat());
  EXPECT_EQ(label->GetFixedX(), 0);
  EXPECT_EQ(label->GetFixedY(), 290);
  EXPECT_EQ(label->GetFixedWidth(), 640);
  EXPECT_EQ(label->GetFixedHeight(), 42);
}
