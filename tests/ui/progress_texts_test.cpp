/*
 * Checks the pure helpers behind the progress pages: the size text with its grey total, bar values
 * held inside a range, and counters that climb once per timer tick. Each helper is called directly
 * with chosen numbers, and no window is opened.
 */
#include <gtest/gtest.h>

#include "ui/progress_texts.h"

using namespace progress;

TEST(DownloadDetail, UnitsFollowTheSize) {
  // The unit follows the done size. Below 1024 it is shown in B, below 1048576 in KB, otherwise in
  // M. Values are rounded, so 1048575 gives 1024KB and 1572864 gives 2M. The total is always shown
  // in M, so 2000 gives 0M.
  struct Case {
    long long done, total;
    std::wstring text;
  } cases[] = {
      {500, 2000, L"500B<c 8a8a8c> / 0M</c>"},
      {1023, 1048576, L"1023B<c 8a8a8c> / 1M</c>"},
      {1024, 1048576, L"1KB<c 8a8a8c> / 1M</c>"},
      {1048575, 10485760, L"1024KB<c 8a8a8c> / 10M</c>"},
      {1048576, 10485760, L"1M<c 8a8a8c> / 10M</c>"},
      {1572864, 734003200, L"2M<c 8a8a8c> / 700M</c>"},
  };
  for (const auto& c : cases) EXPECT_EQ(downloadDetail(c.done, c.total), c.text) << c.done;
  // A bar of 1 is raised to 3, while 57 passes through unchanged.
  EXPECT_EQ(downloadBar(1), 3);
  EXPECT_EQ(downloadBar(57), 57);
}

TEST(InstallPercent, SlowTickNeverPasses99) {
  int percent = 3;
  std::vector<int> shown;
  for (int i = 0; i < 40; ++i) shown.push_back(slowTick(percent));
  // The counter steps by 5 from 3 to 93, then by 1. It shows 94 on the 20th tick and 99 on the
  // 25th, and stays at 99 after that.
  std::vector<int> start = {3, 8, 13, 18, 23, 28, 33, 38, 43, 48, 53, 58, 63, 68, 73, 78, 83, 88, 93, 94};
  EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 20), start);
  for (int v : shown) EXPECT_LE(v, 99);
  for (std::size_t i = 24; i < shown.size(); ++i) EXPECT_EQ(shown[i], 99) << i;  // 25th tick on
}

TEST(InstallPercent, FastTickStepsByOne) {
  int percent = 3;
  // Each call returns the current value and then steps it. A value of 120 is clamped to 99.
  EXPECT_EQ(fastTick(percent), 3);
  EXPECT_EQ(fastTick(percent), 4);
  percent = 120;
  EXPECT_EQ(fastTick(percent), 99);
}

TEST(ApkPage, HeadlineDetailAndBar) {
  EXPECT_EQ(apkHeadline(1, 1), L"正在下载游戏 ...");
  EXPECT_EQ(apkHeadline(2, 3), L"正在下载游戏 ... (2/3)");
  EXPECT_EQ(apkDetail(524288, 10485760), L"512KB<c 8a8a8c> / 10M</c>");
  EXPECT_EQ(apkDetail(3 * 1048576 + 5, 10485760), L"3M<c 8a8a8c> / 10M</c>");
  struct {
    int in, out;
  } bars[] = {{0, 0}, {1, 3}, {2, 3}, {5, 5}, {99, 99}, {100, 99}, {150, 99}};
  for (const auto& b : bars) EXPECT_EQ(apkBar(b.in), b.out) << b.in;
}

TEST(ApkPage, Timer800ClimbsFrom3To98ThenStops) {
  int counter = 0;
  std::vector<int> values;
  bool running = true;
  // The cap of 200 stops a tick that never reports false. Having 96 values from 3 to 98 means one
  // step per tick, with false returned once 98 is reached.
  while (running && values.size() < 200) {
    running = apkInstallTick(counter);
    values.push_back(counter);
  }
  EXPECT_EQ(values.front(), 3);
  EXPECT_EQ(values[1], 4);
  EXPECT_EQ(values.back(), 98);
  EXPECT_FALSE(running);
  EXPECT_EQ(values.size(), 96u);
}
