// The drive queries of utility/disk under Wine, against the system's own answers in
// this prefix (drive C: is the prefix's drive_c, Z: the host's root).
#include "utility/disk.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace disk = helper::disk;

std::vector<std::wstring> systemFixedDrives() {
  wchar_t list[512] = {};
  DWORD n = GetLogicalDriveStringsW(511, list);
  std::vector<std::wstring> roots;
  for (const wchar_t* r = list; n > 0 && *r; r += wcslen(r) + 1)
    if (GetDriveTypeW(r) == DRIVE_FIXED) roots.emplace_back(r);
  return roots;
}

unsigned long long systemFreeBytes(const wchar_t* root) {
  ULARGE_INTEGER available{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(root, &available, nullptr, nullptr));
  return available.QuadPart;
}

TEST(WindowsDisk, FixedDrivesAreTheSystemsInItsOrder) {
  std::vector<std::wstring> expected = systemFixedDrives();
  ASSERT_FALSE(expected.empty());
  std::vector<std::wstring> drives = disk::enumFixedDrives();
  // Every drive listed is a fixed drive of the system, in the system's order; C: is one.
  for (const std::wstring& d : drives) EXPECT_NE(std::find(expected.begin(), expected.end(), d), expected.end());
  EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end()));
  EXPECT_NE(std::find(drives.begin(), drives.end(), L"C:\\"), drives.end());

  bool ssd = true;
  std::wstring best = disk::getMaxFreeSpaceDrive(ssd);
  EXPECT_NE(std::find(drives.begin(), drives.end(), best), drives.end());
}

TEST(WindowsDisk, FreeSpaceIsWhatTheSystemGivesTheUser) {
  // Other programs write meanwhile: the answer lies between two readings of the system's.
  const unsigned long long slack = 512ull << 20;
  unsigned long long before = systemFreeBytes(L"C:\\");
  unsigned long long bytes = 0;
  ASSERT_TRUE(disk::getFreeBytes(L"C:\\", bytes));
  double mib = disk::getFreeSpaceMB(L"C:\\Program Files\\Corvane");
  unsigned long long after = systemFreeBytes(L"C:\\");
  EXPECT_GE(bytes + slack, std::min(before, after));
  EXPECT_LE(bytes, std::max(before, after) + slack);
  EXPECT_NEAR(mib, double(bytes) / 1048576.0, double(slack) / 1048576.0);
  EXPECT_GT(mib, 0.0);

  // A drive that does not exist has no space and is no install place.
  wchar_t missing[] = L"?:\\";
  DWORD mask = GetLogicalDrives();
  for (int i = 25; i >= 0; --i)
    if (!(mask & (1u << i))) {
      missing[0] = wchar_t(L'A' + i);
      break;
    }
  ASSERT_NE(missing[0], L'?');
  EXPECT_FALSE(disk::getFreeBytes(missing, bytes));
  EXPECT_EQ(disk::getFreeSpaceMB(missing), 0.0);
  EXPECT_FALSE(disk::isValidInstallPath(std::wstring(missing) + L"Games"));
  EXPECT_TRUE(disk::isValidInstallPath(L"C:/Games//Corvane9/"));
  EXPECT_FALSE(disk::isValidInstallPath(L"C:\\Ga*mes"));
}

TEST(WindowsDisk, FileSystemNameOfAVolumeRoot) {
  wchar_t expected[1024] = {};
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, nullptr, nullptr, nullptr, expected, 1024));
  std::wstring name;
  ASSERT_TRUE(disk::getVolumeFileSystem(L"C:\\", name));
  EXPECT_EQ(name, expected);
  // Whatever the system says of a longer path is what the rule sees.
  wchar_t sub[1024] = {};
  BOOL subAnswered = GetVolumeInformationW(L"C:\\windows", nullptr, 0, nullptr, nullptr, nullptr, sub, 1024);
  std::wstring subName;
  EXPECT_EQ(disk::getVolumeFileSystem(L"C:\\windows", subName), subAnswered != FALSE);
  double usable = disk::getUsableFreeSpaceMB(L"C:\\");
  bool usableFs = name == L"NTFS" || name == L"FAT32";
  if (usableFs) {
    EXPECT_GT(usable, 0.0);
  } else {
    EXPECT_EQ(usable, 0.0);
  }
}

TEST(WindowsDisk, SolidStateIsTheDevicesSeekPenaltyAnswer) {
  HANDLE h = CreateFileW(L"\\\\.\\C:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  bool expected = false;
  if (h != INVALID_HANDLE_VALUE) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD returned = 0;
    expected = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer,
                               &returned, nullptr) &&
               !answer.IncursSeekPenalty;
    CloseHandle(h);
  }
  std::printf("C: device %s, solid-state %d\n", h == INVALID_HANDLE_VALUE ? "not opened" : "opened", int(expected));
  EXPECT_EQ(disk::isSSD(L"C:\\Games"), expected);
  EXPECT_FALSE(disk::isSSD(L""));
  EXPECT_FALSE(disk::isSSD(L"relative"));
}

}  // namespace
