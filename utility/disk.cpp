// The disk rules on top of the platform queries (getFreeBytes, getVolumeFileSystem,
// enumFixedDrives, isSSD in disk_linux.cpp / disk_win.cpp).
#include "utility/disk.h"

#include <algorithm>

#include "utility/codec.h"

namespace helper::disk {

namespace {

// Multiplying bytes by this gives MiB, so 1048576 bytes becomes 1.0.
constexpr double kBytesToMiB = 9.5367431640625e-07;
constexpr int kSsdBonusThresholdMiB = 17408;
constexpr double kSsdFactor = 1000.0;
constexpr wchar_t kForbiddenPathChars[] = L"/:*?\"<>|";

std::wstring trimmed(std::wstring s) {
  utility::trimSpaces(s);
  return s;
}

// Lower case, "/" as "\", no doubled, leading or trailing backslashes, then one "\".
std::wstring normaliseInstallPath(const std::wstring& path) {
  std::wstring p = path;
  utility::toLower(p);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  for (std::size_t pos; (pos = p.find(L"\\\\")) != std::wstring::npos;) p.erase(pos, 1);
  std::size_t first = p.find_first_not_of(L'\\');
  p = first == std::wstring::npos ? std::wstring() : p.substr(first);
  while (!p.empty() && p.back() == L'\\') p.pop_back();
  return p + L"\\";
}

}  // namespace

double getFreeSpaceMB(const std::wstring& path) {
  unsigned long long bytes = 0;
  if (!getFreeBytes(path.substr(0, 3), bytes)) return 0;
  return static_cast<double>(bytes) * kBytesToMiB;
}

double getUsableFreeSpaceMB(const std::wstring& path) {
  std::wstring fileSystem;
  // When the file system cannot be read, as for a path longer than a root, the free space is still
  // returned.
  if (getVolumeFileSystem(path, fileSystem) && fileSystem != L"FAT32" && fileSystem != L"NTFS") return 0;
  return getFreeSpaceMB(path);
}

double getDriveScore(const std::wstring& root, bool& isSsd) {
  unsigned long long bytes = 0;
  if (!getFreeBytes(root.substr(0, 3), bytes)) return 0;
  double freeMiB = static_cast<double>(bytes) * kBytesToMiB;
  std::wstring fileSystem;
  if (getVolumeFileSystem(root, fileSystem) && fileSystem != L"FAT32" && fileSystem != L"NTFS") return 0;
  // isSsd is set only past the early returns, so an unscored drive leaves the caller's flag
  // untouched.
  isSsd = isSSD(root.substr(0, 2));
  // An SSD with 20000 MiB free scores 20000000 and beats a disk with 500000 MiB; an SSD with 17000
  // MiB scores only 17000.
  if (isSsd && static_cast<long long>(freeMiB) > kSsdBonusThresholdMiB) return freeMiB * kSsdFactor;
  return freeMiB;
}

std::wstring getMaxFreeSpaceDrive(bool& isSsd) {
  // Starting below zero lets a first drive scoring 0 still be chosen; on a tie the earlier drive
  // stays.
  double best = -1.0;
  std::wstring result;
  for (const auto& root : enumFixedDrives()) {
    bool ssd = false;
    double score = getDriveScore(root, ssd);
    if (score > best) {
      best = score;
      result = root;
      isSsd = ssd;
    }
  }
  return result;
}

bool isValidInstallPath(const std::wstring& path) {
  std::wstring p = trimmed(normaliseInstallPath(path));
  if (p.size() < 3) return false;
  unsigned long long freeBytes = 0;
  if (!getFreeBytes(p.substr(0, 3), freeBytes) || freeBytes == 0) return false;
  std::wstring rest = trimmed(p.substr(3));
  if (rest.find_first_of(kForbiddenPathChars) != std::wstring::npos) return false;
  for (std::size_t start = 0, end; (end = rest.find(L'\\', start)) != std::wstring::npos; start = end + 1) {
    if (trimmed(rest.substr(start, end - start)).empty()) return false;
  }
  return true;
}

}  // namespace helper::disk
