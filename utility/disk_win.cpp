// The drive queries on the Win32 API: the system's drive list and types, free space
// for the user, the volume's file system, and the storage device's own answers on
// hot-plugging and seek penalty.
#include "utility/disk.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cwchar>

#include "utility/wintypes.h"

namespace helper::disk {

namespace {

// "\\.\C:" for a path starting with a drive letter and colon; empty otherwise.
std::wstring devicePath(const std::wstring& path) {
  if (path.size() < 2 || path[1] != L':') return {};
  return L"\\\\.\\" + path.substr(0, 2);
}

// Hot-plug answer: 4-byte size, then media removable, media hot-plug, device hot-plug
// and write-cache override, one byte each.
struct HotplugInfo {
  DWORD size;
  BOOLEAN mediaRemovable;
  BOOLEAN mediaHotplug;
  BOOLEAN deviceHotplug;
  BOOLEAN writeCacheEnableOverride;
};

// Kept unless the device answers that its media are removable or it is hot-plugged. A
// device that cannot be opened or gives no answer is kept: some drivers (and Wine) have
// no hot-plug answer, and leaving their disks out would leave no drive to install on.
bool keptByHotplug(const std::wstring& root) {
  std::wstring device = devicePath(root);
  HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  HotplugInfo info{};
  DWORD returned = 0;
  bool answered = ::DeviceIoControl(h, IOCTL_STORAGE_GET_HOTPLUG_INFO, nullptr, 0, &info, sizeof info, &returned,
                                    nullptr) != FALSE;
  ::CloseHandle(h);
  return !answered || (info.mediaRemovable == 0 && info.deviceHotplug == 0);
}

}  // namespace

bool getFreeBytes(const std::wstring& path, unsigned long long& freeBytes) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, &total, &free)) {
    utility::SetLastError(::GetLastError());
    return false;
  }
  freeBytes = available.QuadPart;
  return true;
}

// The system answers only for a volume root; a longer path is no volume.
bool getVolumeFileSystem(const std::wstring& root, std::wstring& name) {
  wchar_t fileSystem[1024] = {};
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem, 1024)) return false;
  name = fileSystem;
  return true;
}

std::vector<std::wstring> enumFixedDrives() {
  std::vector<std::wstring> roots;
  DWORD needed = ::GetLogicalDriveStringsW(0, nullptr);
  if (needed == 0) return roots;
  std::wstring list(needed + 1, L'\0');
  DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(list.size()), list.data());
  if (length == 0 || length > list.size()) return roots;
  for (const wchar_t* root = list.c_str(); *root != L'\0'; root += wcslen(root) + 1) {
    if (::GetDriveTypeW(root) != DRIVE_FIXED) continue;
    if (keptByHotplug(root)) roots.emplace_back(root);
  }
  return roots;
}

bool isSSD(const std::wstring& path) {
  std::wstring device = devicePath(path);
  if (device.empty()) return false;
  // No access rights: a query only, which needs no administrator.
  HANDLE h = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD returned = 0;
  bool answered = ::DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, sizeof answer,
                                    &returned, nullptr) != FALSE;
  ::CloseHandle(h);
  return answered && returned > offsetof(DEVICE_SEEK_PENALTY_DESCRIPTOR, IncursSeekPenalty) &&
         answer.IncursSeekPenalty == FALSE;
}

}  // namespace helper::disk
