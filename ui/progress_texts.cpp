/*
 * Formats the texts of the download and install progress display and clamps bar values. Every
 * function is pure except the tick functions, which advance a counter the caller owns.
 */
#include "ui/progress_texts.h"

#include <cstdio>
#include <cwchar>

namespace progress {

namespace {
constexpr double kMiB = 1048576.0;

std::wstring formatWhole(double value) {
  wchar_t buffer[24];
  std::swprintf(buffer, 24, L"%0.0f", value);
  return buffer;
}
}  // namespace

// Example: done 5242880 and total 10485760 give "5M<c 8a8a8c> / 10M</c>". Done 1048575 stays below
// the MiB threshold yet rounds to "1024KB" through %0.0f.
std::wstring downloadDetail(long long done, long long total) {
  std::wstring doneText;
  if (done < 1024) doneText = std::to_wstring(done) + L"B";
  else if (done < 1048576) doneText = formatWhole(static_cast<double>(done) / 1024.0) + L"KB";
  else doneText = formatWhole(static_cast<double>(done) / kMiB) + L"M";
  return doneText + L"<c 8a8a8c> / " + formatWhole(static_cast<double>(total) / kMiB) + L"M</c>";
}

int downloadBar(int percent) { return percent < 3 ? 3 : percent; }

// The clamp runs before the value is read, so a counter left at 100 by the last step shows 99.
// Example, slow: 88 shows 88 and becomes 93; 99 shows 99 and becomes 100, and the next tick shows
// 99 again.
static int tick(int& percent, bool fast) {
  if (percent >= 100) percent = 99;
  int shown = percent;
  percent += fast ? 1 : (percent < 90 ? 5 : 1);
  return shown;
}

int slowTick(int& percent) { return tick(percent, false); }
int fastTick(int& percent) { return tick(percent, true); }

std::wstring apkHeadline(int currentIndex, int count) {
  std::wstring text = L"正在下载游戏 ...";
  if (count >= 2) text += L" (" + std::to_wstring(currentIndex) + L"/" + std::to_wstring(count) + L")";
  return text;
}

// Integer division truncates. Done 524288 is 0 MiB and prints "512KB"; a total of 15728639 bytes
// prints "14M".
std::wstring apkDetail(long long done, long long total) {
  long long doneMiB = done / 1048576, totalMiB = total / 1048576;
  std::wstring doneText = doneMiB != 0 ? std::to_wstring(doneMiB) + L"M" : std::to_wstring(done / 1024) + L"KB";
  return doneText + L"<c 8a8a8c> / " + std::to_wstring(totalMiB) + L"M</c>";
}

int apkBar(int percent) {
  if (percent == 1 || percent == 2) return 3;
  if (percent >= 100) return 99;
  return percent;
}

// Example: 0 or 1 jumps to 3; 50 becomes 51; 97 would become 98, so the counter is pinned at 98
// and false is returned.
bool apkInstallTick(int& counter) {
  int old = counter;
  int next = counter + 1;
  if (old < 2) {
    counter = 3;
    return true;
  }
  if (next > 97) {
    counter = 98;
    return false;
  }
  counter = next;
  return true;
}

}  // namespace progress
