// Disk-side rules of the installer: which drives count, the free space a drive
// offers the user, solid-state detection, the default-drive score, install-path
// validation, and the desktop shortcut.
#pragma once

#include <string>
#include <vector>

namespace helper::disk {

// Roots ("C:\") of the fixed drives in letter order; removable and hot-plug ones left out.
std::vector<std::wstring> enumFixedDrives();
// The drive of path (its first two characters) is a solid-state drive.
bool isSSD(const std::wstring& path);
// Free MiB of the drive, or x1000 for a solid-state drive with more than 17408 MiB;
// 0 for an unusable file system. Sets isSsd when the drive is scored.
double getDriveScore(const std::wstring& root, bool& isSsd);
// The best-scored fixed drive ("" when none); isSsd receives its solid-state flag.
std::wstring getMaxFreeSpaceDrive(bool& isSsd);
// Free MiB available to the user on the drive of path (its first three characters).
double getFreeSpaceMB(const std::wstring& path);
// As getFreeSpaceMB, but 0 when path is a volume root whose file system is
// neither "FAT32" nor "NTFS".
double getUsableFreeSpaceMB(const std::wstring& path);
bool isValidInstallPath(const std::wstring& path);
// Writes <desktop>\<name>.lnk pointing at targetPath. Failures are logged only.
void createShortcut(const std::wstring& name, const std::wstring& iconPath,
                    const std::wstring& workingFolder, const std::wstring& targetPath,
                    const std::wstring& arguments);

// Platform queries behind the rules above (GetDiskFreeSpaceExW, GetVolumeInformationW).
// Free bytes available to the user; false when the drive is unknown or not readable.
bool getFreeBytes(const std::wstring& path, unsigned long long& freeBytes);
// File-system name of a volume root ("D:\" or "D:"); false for any longer path.
bool getVolumeFileSystem(const std::wstring& root, std::wstring& name);

}  // namespace helper::disk
