// The drive queries on the simulated machine: the profile's drive table, statvfs and
// the block devices' flags; the desktop shortcut written under the machine root.
#include "utility/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/shell_link.h"
#include "utility/ufile.h"
#include "utility/wintypes.h"

namespace helper::disk {

namespace machine = utility::machine;

namespace {


bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The drive of a path that starts with "X:" and, when longer, a separator.
const machine::Drive* driveOfRoot(const std::wstring& path) {
  if (path.size() < 2 || path[1] != L':') return nullptr;
  if (path.size() > 2 && !isSeparator(path[2])) return nullptr;
  return machine::findDrive(path[0]);
}

// Bytes of the regular files below folder (not following links).
unsigned long long bytesUsedBelow(const std::string& folder) {
  unsigned long long total = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat st{};
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) total += bytesUsedBelow(child);
    else if (S_ISREG(st.st_mode)) total += static_cast<unsigned long long>(st.st_size);
  }
  ::closedir(dir);
  return total;
}

// The whole disk behind a host folder in /sys/block terms ("" when there is none,
// as for tmpfs or overlay folders).
std::string sysBlockDiskOf(const std::string& hostFolder) {
  struct stat st{};
  if (::stat(hostFolder.c_str(), &st) != 0) return {};
  std::string link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved) == nullptr) return {};
  std::string device = resolved;
  struct stat part{};
  if (::stat((device + "/partition").c_str(), &part) == 0) device = device.substr(0, device.find_last_of('/'));
  return device;
}

bool readSysFlag(const std::string& file, int& value) {
  std::ifstream in(file);
  return static_cast<bool>(in >> value);
}

// The Windows name of the host file system behind a drive folder. Linux local file
// systems have the properties the installer asks NTFS for (large files, permissions),
// so they answer "NTFS"; FAT and exFAT volumes answer with their own names.
bool hostFileSystemName(const std::string& hostFolder, std::wstring& name) {
  struct statfs sf{};
  if (::statfs(hostFolder.c_str(), &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x4d44: name = L"FAT32"; break;        // msdos / vfat
    case 0x2011BAB0: name = L"exFAT"; break;
    case 0x9660: name = L"CDFS"; break;
    case 0x15013346: name = L"UDF"; break;
    case 0x6969: name = L"NFS"; break;
    case 0xFF534D42:                              // cifs
    case 0xFE534D42: name = L"SMB"; break;        // smb2
    default: name = L"NTFS"; break;
  }
  return true;
}

// A shortcut name is one file name on the desktop, never a path out of it.
bool isPlainFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

}  // namespace

bool getFreeBytes(const std::wstring& path, unsigned long long& freeBytes) {
  const machine::Drive* drive = driveOfRoot(path);
  if (drive == nullptr) {
    utility::SetLastError(utility::kErrorPathNotFound);
    return false;
  }
  struct statvfs sv{};
  if (::statvfs(drive->hostFolder.c_str(), &sv) != 0) {
    utility::SetLastError(utility::winErrorFromErrno(errno));
    return false;
  }
  unsigned long long available = static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize;
  if (drive->quotaMiB) {
    unsigned long long quota = *drive->quotaMiB * 1048576ull;
    unsigned long long used = bytesUsedBelow(drive->hostFolder);
    unsigned long long left = used >= quota ? 0 : quota - used;
    available = std::min(available, left);
  }
  freeBytes = available;
  return true;
}

bool getVolumeFileSystem(const std::wstring& root, std::wstring& name) {
  if (root.size() != 3 || !isSeparator(root[2])) return false;
  const machine::Drive* drive = driveOfRoot(root);
  if (drive == nullptr) return false;
  if (drive->fileSystem) {
    name = *drive->fileSystem;
    return true;
  }
  return hostFileSystemName(drive->hostFolder, name);
}

std::vector<std::wstring> enumFixedDrives() {
  std::vector<machine::Drive> drives = machine::profile().drives;
  std::sort(drives.begin(), drives.end(),
            [](const machine::Drive& a, const machine::Drive& b) { return a.letter < b.letter; });
  std::vector<std::wstring> roots;
  for (const auto& drive : drives) {
    if (drive.type != machine::DriveType::Fixed) continue;
    // A folder on a removable or hot-plug disk is left out, as its device reports.
    std::string disk = sysBlockDiskOf(drive.hostFolder);
    int removable = 0;
    if (!disk.empty() && readSysFlag(disk + "/removable", removable) && removable != 0) continue;
    roots.push_back(std::wstring(1, drive.letter) + L":\\");
  }
  return roots;
}

bool isSSD(const std::wstring& path) {
  const machine::Drive* drive = driveOfRoot(path.substr(0, 2));
  if (drive == nullptr) return false;
  if (drive->solidState) return *drive->solidState;
  std::string disk = sysBlockDiskOf(drive->hostFolder);
  int rotational = 1;
  return !disk.empty() && readSysFlag(disk + "/queue/rotational", rotational) && rotational == 0;
}

void createShortcut(const std::wstring& name, const std::wstring& iconPath, const std::wstring& workingFolder,
                    const std::wstring& targetPath, const std::wstring& arguments) {
  std::wstring desktop = utility::ufile::getDesktopDir();
  if (desktop.empty()) {
    writeLog("helper::disk::createShortcut", __LINE__, L"install 1 of create shortcut failed!");
    return;
  }
  std::string desktopHost = machine::toHostPath(desktop);
  struct stat st{};
  if (desktopHost.empty() || ::stat(desktopHost.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    writeLog("helper::disk::createShortcut", __LINE__, L"install 2 of create shortcut failed!");
    return;
  }
  if (!isPlainFileName(name)) {
    writeLog("helper::disk::createShortcut", __LINE__, L"shortcut name [%s] is not a file name", name.c_str());
    return;
  }
  utility::shelllink::ShellLink link;
  link.workingFolder = workingFolder;
  link.targetPath = targetPath;
  link.arguments = arguments;
  link.iconLocation = iconPath;
  link.iconIndex = 0;
  std::wstring file = desktop + L"\\" + name + L".lnk";
  if (!utility::shelllink::save(link, file))
    writeLog("helper::disk::createShortcut", __LINE__, L"save shortcut %s failed! error = %d", file.c_str(),
             static_cast<int>(utility::GetLastError()));
}

}  // namespace helper::disk
