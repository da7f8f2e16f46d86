// Texts and numbers of the progress display: byte counts with units, the simulated
// install percentage, and the game-package page.
#pragma once

#include <string>

namespace progress {

// "filenamelabel" while the installer downloads: done with its unit, then the total
// in MiB in grey. done < 1024 in "B", below 1 MiB in "KB", else "M".
std::wstring downloadDetail(long long done, long long total);

// The bar never shows less than 3 while downloading.
int downloadBar(int percent);

// One tick of the simulated install percentage: returns the value to show and
// advances percent (slow: +5 below 90, else +1; fast: +1). Never shows more than 99.
int slowTick(int& percent);
int fastTick(int& percent);

// The game-package page.
std::wstring apkHeadline(int currentIndex, int count);           // "正在下载游戏 ..." (+ " (i/n)")
std::wstring apkDetail(long long done, long long total);         // "512KB<c 8a8a8c> / 10M</c>"
int apkBar(int percent);                                         // 1,2 -> 3; >= 100 -> 99
// Timer 800: advances the counter; returns false when the timer is to be killed.
bool apkInstallTick(int& counter);

}  // namespace progress
