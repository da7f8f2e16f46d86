// The progress page: download texts, the private download messages, the simulated
// install percentage with a stand-in full installer, and the game-package timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {
// Adds nothing to WindowTest; it only groups the progress tests.
class ProgressTest : public WindowTest {};
}  // namespace

TEST_F(ProgressTest, DownloadProgressTexts) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);

  // A percent of -1 shows the fetching label and empties the file-name label.
  frame->handleDownloadProgress(-1, 0, 0);
  EXPECT_EQ(text(frame, L"installprogresslabel"), L"正在获取模拟器信息");
  EXPECT_EQ(text(frame, L"filenamelabel"), L"");

  frame->handleDownloadProgress(0, 0, 2000);  // no size yet: nothing changes
  EXPECT_EQ(text(frame, L"installprogresslabel"), L"正在获取模拟器信息");

  struct Case {
    int percent;
    long long done, total;
    std::wstring detail;
    int bar;
  } cases[] = {
      {1, 500, 2000, L"500B<c 8a8a8c> / 0M</c>", 3},
      {0, 1023, 1048576, L"1023B<c 8a8a8c> / 1M</c>", 3},
      {0, 1024, 1048576, L"1KB<c 8a8a8c> / 1M</c>", 3},
      {10, 1048575, 10485760, L"1024KB<c 8a8a8c> / 10M</c>", 10},
      {10, 1048576, 10485760, L"1M<c 8a8a8c> / 10M</c>", 10},
  };
  for (const auto& c : cases) {
    frame->handleDownloadProgress(c.percent, c.done, c.total);
    EXPECT_EQ(text(frame, L"filenamelabel"), c.detail) << c.done;
    EXPECT_EQ(text(frame, L"installprogresslabel"), L"正在下载模拟器 ...");
    EXPECT_EQ(progressValue(frame, L"installprogressbar"), c.bar);
  }
  screenshot(frame, "page1_progress_download");
}

TEST_F(ProgressTest, PrivateDownloadMessages) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  std::wstring before = text(frame, L"filenamelabel");

  // The background picture's progress and a transfer without size change nothing.
  EXPECT_EQ(frame->SendMessage(QrDownloaderMainFrame::kMsgDownloadProgress, 100, 66), 0);
  EXPECT_TRUE(log.contains(L"download pic"));
  // A transfer with these arguments is logged as having no size and also leaves the labels alone.
  EXPECT_EQ(frame->SendMessage(QrDownloaderMainFrame::kMsgDownloadProgress, 0, 5000), 0);
  EXPECT_TRUE(log.contains(L"download no size"));
  EXPECT_EQ(text(frame, L"filenamelabel"), before);

  // 524288 of 1048576 is 50%, so the bar reads 50 and the detail reads 512KB / 1M.
  frame->SendMessage(QrDownloaderMainFrame::kMsgDownloadProgress, 524288, 1048576);
  EXPECT_TRUE(log.contains(L"download progress 50"));
  EXPECT_EQ(text(frame, L"filenamelabel"), L"512KB<c 8a8a8c> / 1M</c>");
  EXPECT_EQ(progressValue(frame, L"installprogressbar"), 50);

  // The end of the installer's transfer with a wrong package downloads again.
  frame->SendMessage(QrDownloaderMainFrame::kMsgDownloadEnd, 0, 0);
  EXPECT_TRUE(log.contains(L"download end "));
  EXPECT_TRUE(log.contains(L"download end 2"));
  EXPECT_TRUE(log.contains(L"install package not right. and try"));
}

// The download succeeded: the stand-in full installer runs for a while, the slow tick
// climbs and stops at 99, then the end shows 100 and the finished page.
TEST_F(ProgressTest, InstallPercentNeverPasses99BeforeTheEnd) {
  // The argument string configures the copied installer; the test is skipped when the program is
  // absent.
  if (!placeStandinInstaller("result=success;progress=1;delay_ms=700")) {
    GTEST_SKIP() << "the stand-in programs are not built";
  }
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Short tick periods speed up the simulated climb. They are reset to 0, 0 before the first
  // assertion so a failure cannot leave them set for later tests.
  QrDownloaderMainFrame::setProgressTickPeriodsForTest(5, 5);

  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kProgressPage);
  std::vector<int> seen;
  frame->handleDownloadSuccess();
  EXPECT_EQ(text(frame, L"installprogresslabel"), L"正在安装模拟器 ...");
  // State 2 is set as soon as the download succeeds, together with the progress timer.
  EXPECT_EQ(model.installState(), 2);
  EXPECT_TRUE(frame->progressTimerActive());
  bool ended = pumpUntil(
      [&] {
        int v = progressValue(frame, L"installprogressbar");
        // Each distinct bar value is recorded in the order seen.
        if (seen.empty() || seen.back() != v) seen.push_back(v);
        return frame->currentPage() == QrDownloaderMainFrame::kFinishedPage;
      },
      20000);
  QrDownloaderMainFrame::setProgressTickPeriodsForTest(0, 0);
  ASSERT_TRUE(ended) << "the installation did not end";
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 3);
  EXPECT_EQ(seen.back(), 100);
  // Every value before the last stays at or below 99, and 99 itself must appear before the end
  // brings 100.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i], 99) << i;
  EXPECT_NE(std::find(seen.begin(), seen.end(), 99), seen.end()) << "the tick reached 99 while installing";
  EXPECT_FALSE(frame->progressTimerActive());
  EXPECT_TRUE(frame->finished());
}

TEST_F(ProgressTest, GamePackageTimerClimbsTo98AndStops) {
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kApkPage);
  // Entering the install phase starts the game-package timer with the label at 1%.
  frame->onInstallPhase();
  EXPECT_EQ(text(frame, L"apkinstallprogresslabel"), L"正在安装游戏 ...");
  EXPECT_EQ(text(frame, L"apkfilenamelabel"), L"1%");
  ASSERT_NE(frame->apkTimerId(), 0u);
  // Drive the timer's ticks directly (the product's period is 500 ms).
  std::vector<int> values;
  // At most 120 ticks are sent, stopping as soon as the timer id drops to 0, which shows the timer
  // was killed at 98.
  for (int i = 0; i < 120 && frame->apkTimerId() != 0; ++i) {
    frame->SendMessage(toolkit::WM_TIMER, QrDownloaderMainFrame::kApkTimerId, 0);
    values.push_back(progressValue(frame, L"apkinstallprogressbar"));
  }
  EXPECT_EQ(frame->apkTimerId(), 0u);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 3);
  EXPECT_EQ(values.back(), 98);
  EXPECT_EQ(text(frame, L"apkfilenamelabel"), L"98%");
}

TEST_F(ProgressTest, GamePackageHeadlineCountsThePackages) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  // Three default records make the headline count out of 3, and each onNextPackage moves the count
  // on by one.
  AppList apps(3);
  model.setApps(apps);
  QrDownloaderMainFrame* frame = openMainFrame();
  frame->selectPage(QrDownloaderMainFrame::kApkPage);
  for (int i = 1; i <= 3; ++i) {
    frame->onNextPackage();
    frame->onPackageProgress(2 * 1048576, 10 * 1048576);
    EXPECT_EQ(text(frame, L"apkinstallprogresslabel"), L"正在下载游戏 ... (" + std::to_wstring(i) + L"/3)");
  }
  EXPECT_EQ(text(frame, L"apkfilenamelabel"), L"2M<c 8a8a8c> / 10M</c>");
  // Even 1 percent shows the bar's minimum of 3.
  frame->onCurlProgress(1);
  EXPECT_EQ(progressValue(frame, L"apkinstallprogressbar"), 3);
}
