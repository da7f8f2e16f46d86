// The main window's reactions to the outcomes of the flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/qr_downloader_model.h"
#include "ui/qr_image_control.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {
// Adds nothing to WindowTest; it only groups these tests.
class OutcomesTest : public WindowTest {};
}  // namespace

TEST_F(OutcomesTest, InstallErrorStopsTheFlowAndLaterEndsAreIgnored) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  // Code -2 gives the box whose content is checked below, and it marks the flow both stopped and
  // finished.
  frame->handleInstallError(-2);
  EXPECT_TRUE(frame->stopped());
  EXPECT_TRUE(frame->finished());
  msg::MessageBoxWindow* box = boxWith(L"安装超时，请联系在线客服处理");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(text(box, L"titlelabel"), L"安装错误");
  screenshot(box, "install_error_box");

  // A success reported after the error changes neither the page nor the bar.
  frame->handleInstallEnded(true);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kProgressPage);
  EXPECT_NE(progressValue(frame, L"installprogressbar"), 100);
}

TEST_F(OutcomesTest, DataErrorOffersTheHelp) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // Code -1 gives a box that also carries a help selection.
  frame->handleInstallError(-1);
  msg::MessageBoxWindow* box = boxWith(L"数据错误，请使用浏览器直接下载完整包");
  ASSERT_NE(box, nullptr);
  bool hasHelp = false;
  // ForEach visits every control under the box root; only a control with the Selection interface
  // and the help text sets hasHelp.
  box->GetRoot()->ForEach([&](toolkit::Control* c) {
    if (c->GetInterface(L"Selection") && c->GetText() == L"查看帮助") hasHelp = true;
  });
  EXPECT_TRUE(hasHelp);
}

TEST_F(OutcomesTest, EmulatorRunningAsksBeforeGoingOn) {
  QrDownloaderMainFrame* frame = openMainFrame(false);
  frame->handleMainExeRunning(true);
  msg::MessageBoxWindow* box = boxWith(L"检测到模拟器正在运行，继续安装将会退出");
  ASSERT_NE(box, nullptr);
  screenshot(box, "emulator_running_box");
  // Choosing to go on reveals the install button and licence area, hides preReadyLabel, and keeps
  // the window open.
  ASSERT_TRUE(clickBoxButton(box, L"继续安装"));
  EXPECT_TRUE(visible(frame, L"installnowbtn"));
  EXPECT_TRUE(visible(frame, L"protocoleLayout"));
  EXPECT_FALSE(visible(frame, L"preReadyLabel"));
  EXPECT_FALSE(frame->IsDestroyed());
}

TEST_F(OutcomesTest, CancellingWhileTheEmulatorRunsClosesTheWindow) {
  QrDownloaderMainFrame* frame = openMainFrame(false);
  bool gone = false;
  // The destroy action sets the flag; pumpUntil is needed because destruction happens through the
  // message loop, not within the click.
  frame->setDestroyAction([&] { gone = true; });
  frame->handleMainExeRunning(true);
  ASSERT_TRUE(clickBoxButton(boxWith(L"检测到模拟器正在运行，继续安装将会退出"), L"取消安装"));
  EXPECT_TRUE(pumpUntil([&] { return gone; }));
}

TEST_F(OutcomesTest, NetworkFailureOffersRetry) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // The connectivity check is replaced before the window opens, so the watch reports failure and
  // the retry box appears later through the loop.
  model.mainExeWatch().setConnectivityForTest([] { return false; });
  QrDownloaderMainFrame* frame = openMainFrame(false);
  ASSERT_TRUE(pumpUntil([&] { return boxWith(L"网络连接失败，请检查网络后重试") != nullptr; }));
  EXPECT_FALSE(visible(frame, L"installnowbtn"));
  // Retry with the network back: the watch runs again and the ready screen comes.
  model.mainExeWatch().setConnectivityForTest([] { return true; });
  ASSERT_TRUE(clickBoxButton(boxWith(L"网络连接失败，请检查网络后重试"), L"重试"));
  EXPECT_TRUE(pumpUntil([&] { return visible(frame, L"installnowbtn"); }));
}

TEST_F(OutcomesTest, CampaignBackgroundWinsOverTheIcon) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // When a background and an icon are both given, the background is shown under the mask layer and
  // the icon and name stay hidden.
  frame->handleCampaignAssets(L"C:\\x\\bg.jpg", L"C:\\x\\icon.png", L"Game");
  EXPECT_EQ(frame->FindControl(L"backgroundImage")->GetBkImage(), L"C:\\x\\bg.jpg");
  EXPECT_TRUE(visible(frame, L"maskLayerControl"));
  EXPECT_FALSE(visible(frame, L"iconControl"));
  EXPECT_FALSE(visible(frame, L"nameLabel"));
}

TEST_F(OutcomesTest, CampaignAssetsFromTheConfigurationThreadArriveOnTheWindow) {
  QrDownloaderMainFrame* frame = openMainFrame();
  // The assets come from another thread and reach the window through its message queue, so the
  // label is polled after the join. An empty background path leaves the icon and name shown.
  std::thread worker([] { QrDownloaderModel::instance().onCampaignAssets(L"", L"C:\\x\\icon.png", L"My Game"); });
  worker.join();
  EXPECT_TRUE(pumpUntil([&] { return text(frame, L"nameLabel") == L"My Game"; }));
  EXPECT_TRUE(visible(frame, L"iconControl"));
}

TEST_F(OutcomesTest, FinishedAfterAFailedRunStaysOnThePage) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  // An unsuccessful end marks the flow finished but does not change the page.
  frame->handleInstallEnded(false);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kProgressPage);
  EXPECT_TRUE(frame->finished());
}

TEST_F(OutcomesTest, APackageToFetchOpensTheGamePackagePage) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  AppRecord record;
  record.apkUrl = L"https://127.0.0.1:9/game.apk";
  record.package = L"com.example.game";
  // One record with an apk URL makes a successful end open the game package page instead of the
  // finished page, and the flow is not yet finished.
  model.setApps({record});
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->handleInstallEnded(true);
  EXPECT_EQ(frame->currentPage(), QrDownloaderMainFrame::kApkPage);
  EXPECT_EQ(text(frame, L"apkinstallprogresslabel"), L"正在下载游戏 ...");
  EXPECT_FALSE(frame->finished());
}

// The start button starts the installed emulator for the launch's game and leaves.
TEST_F(OutcomesTest, StartButtonStartsTheEmulatorAndLeaves) {
  std::string standin = std::string(CORVANE_BINARY_DIR) + "/tools/standin/corvane-standin";
  // The test is skipped when that program has not been built.
  if (!std::filesystem::exists(standin)) GTEST_SKIP() << "the stand-in programs are not built";
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // The model's Windows install path is mapped to a host path, and the built program is copied
  // there as qrhost.exe.
  std::string qrhost = machine->host(model.installPath() + L"qrhost.exe");
  std::filesystem::create_directories(std::filesystem::path(qrhost).parent_path());
  std::filesystem::copy_file(standin, qrhost, std::filesystem::copy_options::overwrite_existing);
  // owner_all includes execute, so the copy can be started.
  std::filesystem::permissions(qrhost, std::filesystem::perms::owner_all);
  // This environment setting is read by the copied program when it starts.
  setenv("CORVANE_STANDIN", "host=exit", 1);

  QrDownloaderMainFrame* frame = openMainFrame();
  frame->handleInstallEnded(true);
  ASSERT_EQ(frame->currentPage(), QrDownloaderMainFrame::kFinishedPage);
  model.setPackage(L"com.a.b");  // the launch's game (set late: with it the end starts the game at once)
  int quits = msg::quitRequestCountForTest();
  ASSERT_TRUE(frame->ClickControl(L"tastenowbtn"));
  // Exactly one quit request is made, and the window is hidden.
  EXPECT_EQ(msg::quitRequestCountForTest(), quits + 1);
  EXPECT_FALSE(frame->IsWindowVisible());
  std::string record = std::filesystem::path(qrhost).parent_path().string() + "/standin.jsonl";
  std::string line;
  // The stand-in writes its record line after it starts: wait for the whole line.
  ASSERT_TRUE(pumpUntil(
      [&] {
        std::ifstream in(record);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file may exist with only part of the line, so the wait keeps going until a newline
        // is present, for up to 5000 ms.
        if (all.find('\n') == std::string::npos) return false;
        line = all.substr(0, all.find('\n'));
        return true;
      },
      5000));
  // The recorded line must carry the set package under both names.
  EXPECT_NE(line.find("downloadpackage=com.a.b|package=com.a.b"), std::string::npos) << line;
}
