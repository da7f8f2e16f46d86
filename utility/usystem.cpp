/*
 * Answers system queries from the simulated machine's profile and performs a few system actions on
 * the host. Version queries read the profile; getCurrentBuild first makes the registry's
 * CurrentBuild value match the profile's build, then reads it back through the registry calls.
 * Named mutexes are lock files in the machine's run folder held with flock, so a second opener of
 * the same name finds it existing. Other calls start host programs through process::spawnProgram
 * or read a shortcut file byte by byte.
 */
#include "utility/usystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>

#include "utility/codec.h"
#include "utility/file_handle.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/os_release.h"
#include "utility/process.h"
#include "utility/registry.h"
#include "utility/wintypes.h"

namespace utility::usystem {

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr DWORD kRestartWaitMs = 60000;

// Guards g_frontHandler, which may be set and read from different threads.
std::mutex g_frontMutex;
BringToFrontHandler g_frontHandler;

std::string architecture() { return machine::profile().architecture; }

// The build Windows keeps in the registry is the profile's: put in place once per
// reading of the profile, so that a changed profile holds from the next run on.
std::mutex g_seedMutex;
// Profile generation the registry was last seeded from.
std::uint64_t g_seededGeneration = 0;

// Example: with profileGeneration 3 and g_seededGeneration 3 it returns at once; once the
// generation becomes 4, the build is compared again and written only when the stored value
// differs.
void seedCurrentBuild() {
  std::uint64_t generation = machine::profileGeneration();
  std::lock_guard<std::mutex> lock(g_seedMutex);
  if (g_seededGeneration == generation) return;
  g_seededGeneration = generation;
  std::wstring build = std::to_wstring(machine::profile().realBuild);
  std::wstring stored;
  if (reg::readString(reg::HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuild", stored) && stored == build) return;
  reg::writeString(reg::HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuild", build);
}

std::string mutexLockPath(const std::wstring& name) {
  // One file per name; "/" and "%" are escaped so that any name is one file name.
  std::string file;
  // The name is converted to UTF-8 first; for example "a/b%c" becomes "mutex-a%2Fb%25c.lock".
  for (unsigned char c : wideToUtf8(name)) {
    if (c == '/' || c == '%' || c < 0x20) {
      char escaped[4];
      // Four bytes hold "%", two hex digits and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      file += escaped;
    } else {
      file += static_cast<char>(c);
    }
  }
  return machine::runFolder() + "/mutex-" + file + ".lock";
}

}  // namespace

// Copies the profile's reported and real versions into VersionFacts and lets releaseOf choose the
// release and name, passing getCurrentBuild for the build number; releaseOf's result is returned
// unchanged.
int getOSName(std::wstring& name) {
  machine::Profile p = machine::profile();
  VersionFacts facts;
  facts.reportedMajor = static_cast<unsigned>(p.reportedMajor);
  facts.reportedMinor = static_cast<unsigned>(p.reportedMinor);
  facts.workstation = p.workstation;
  facts.nativeAmd64 = architecture() == "amd64";
  facts.serverR2 = p.serverR2;
  facts.realKnown = true;
  facts.realMajor = static_cast<unsigned>(p.realMajor);
  facts.realMinor = static_cast<unsigned>(p.realMinor);
  return releaseOf(facts, getCurrentBuild, name);
}

bool isWin11() {
  std::wstring name;
  // Only the numeric result of getOSName is used; the name is discarded.
  return getOSName(name) == 19;
}

std::wstring getCurrentBuild() {
  seedCurrentBuild();
  reg::HKEY key = 0;
  // A key that cannot be opened gives an empty build.
  if (reg::RegOpenKeyExW(reg::HKEY_LOCAL_MACHINE, kCurrentVersionKey, reg::KEY_READ, &key) != 0) return {};
  wchar_t buffer[16] = {};  // 32 bytes, as on Windows
  DWORD size = 32;
  DWORD type = 0;
  std::wstring build;
  if (reg::RegQueryValueExW(key, L"CurrentBuild", &type, buffer, &size) == 0 &&
      (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ))
    build.assign(buffer, wcsnlen(buffer, 16));
  reg::RegCloseKey(key);
  return build;
}

// True for a reported major version of 6 or above.
bool isVistaOrLater() { return machine::profile().reportedMajor > 5; }

bool is64BitOS() {
  std::string arch = architecture();
  return arch == "amd64" || arch == "ia64";
}

std::wstring createGuidString() {
  unsigned char b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling; EINTR is retried and
  // any other failure gives an empty string.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  // Example: byte 0xA7 becomes 0x47, so the third group always starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Bytes 0 to 3, 4 to 5 and 6 to 7 are read as big-endian numbers for the first three groups; the
  // last eight bytes are printed one by one.
  unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  unsigned data2 = (b[4] << 8) | b[5];
  unsigned data3 = (b[6] << 8) | b[7];
  wchar_t text[40];
  std::swprintf(text, 40, L"%08lX_%04X_%04x_%02X%02X_%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

MutexHandle::MutexHandle(MutexHandle&& other) noexcept { *this = std::move(other); }

MutexHandle& MutexHandle::operator=(MutexHandle&& other) noexcept {
  if (this != &other) {
    // This handle's file is closed first, releasing any lock it held; other ends with fd_ -1, so a
    // later close() on it does nothing.
    close();
    fd_ = other.fd_;
    owner_ = other.owner_;
    other.fd_ = -1;
    other.owner_ = false;
  }
  return *this;
}

void MutexHandle::close() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases its lock
  fd_ = -1;
  owner_ = false;
}

MutexHandle createMutex(const std::wstring& name, bool initialOwner, bool failIfExists) {
  MutexHandle handle;
  std::string path = mutexLockPath(name);
  // Created if missing; only the lock on the file marks ownership, and the file itself stays
  // behind.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(winErrorFromErrno(errno));
    return handle;
  }
  int r;
  // Exclusive, non-blocking lock, retried only when a signal interrupts it.
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r == 0) {
    handle.fd_ = fd;
    handle.owner_ = true;
    SetLastError(kErrorSuccess);
    return handle;
  }
  // EWOULDBLOCK means another open file holds the lock; any other error fails with an empty
  // handle.
  if (errno != EWOULDBLOCK) {
    SetLastError(winErrorFromErrno(errno));
    ::close(fd);
    return handle;
  }
  // Another handle holds the lock: the mutex already exists.
  if (failIfExists) {
    ::close(fd);
  } else {
    // Without failIfExists the handle keeps the file open but is not the owner.
    handle.fd_ = fd;
  }
  SetLastError(kErrorAlreadyExists);
  return handle;
}

void setBringWindowToFrontHandler(BringToFrontHandler handler) {
  std::lock_guard<std::mutex> lock(g_frontMutex);
  g_frontHandler = std::move(handler);
}

void bringWindowToFront(WindowHandle window) {
  if (window == nullptr) return;
  // Copied under the lock and called outside it, so the handler may itself call
  // setBringWindowToFrontHandler without deadlock.
  BringToFrontHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_frontMutex);
    handler = g_frontHandler;
  }
  if (handler) handler(window);
}

bool openUrl(const std::wstring& url) {
  std::string utf8 = wideToUtf8(url);
  std::string opener = process::findInPath("xdg-open");
  // xdg-open is tried first; iexplore.exe only when xdg-open is missing or fails to start.
  if (!opener.empty() && process::spawnProgram(opener, {opener, utf8}, true).valid()) return true;
  std::string browser = process::findInPath("iexplore.exe");
  return !browser.empty() && process::spawnProgram(browser, {browser, utf8}, true).valid();
}

bool restartComputer() {
  std::string systemctl = process::findInPath("systemctl");
  if (systemctl.empty()) return false;
  process::ProcessHandle p = process::spawnProgram(systemctl, {systemctl, "reboot"}, true);
  // Succeeds only if systemctl exits within 60 seconds with code 0.
  if (!p || p.wait(kRestartWaitMs) != process::kWaitObject0) return false;
  DWORD code = 1;
  return p.exitCode(code) && code == 0;
}

HRESULT resolveShortcutFromFile(const std::wstring& path, std::wstring& target) {
  constexpr HRESULT kInvalidParameter = kErrorInvalidParameter;
  // Fewer than five characters cannot hold a name before ".lnk".
  if (path.size() < 5) return kEFail;
  std::size_t dot = path.rfind(L'.');
  std::wstring extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
  toLower(extension);
  if (extension != L".lnk") return kEFail;

  // There is no installer service that knows advertised shortcuts here: the link
  // file itself is read.
  FileHandle file;
  if (!file.openRead(path)) return kInvalidParameter;
  // Seeks to an absolute offset and demands the full count, so a short file fails.
  auto readAt = [&file](off_t offset, void* buffer, std::uint32_t count) {
    return ::lseek(file.handle, offset, SEEK_SET) == offset && file.read(buffer, count) == count;
  };
  auto u32 = [](const unsigned char* b) {
    // Reads four bytes as a little-endian 32-bit number.
    return static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
  };
  unsigned char word[4];
  // The first word must be 76, the header length the later offsets assume; the flags word is at
  // offset 20.
  if (!readAt(0, word, 4) || u32(word) != 76) return kInvalidParameter;
  if (!readAt(20, word, 4)) return kInvalidParameter;
  std::uint32_t flags = u32(word);
  off_t linkInfo = 76;
  // With flag bit 0x1, a block whose 2-byte little-endian length follows the header is skipped;
  // for example, length 20 puts LinkInfo at 98.
  if (flags & 0x1) {
    if (!readAt(76, word, 2)) return kInvalidParameter;
    linkInfo += 2 + (word[0] | (word[1] << 8));
  }
  // Without a LinkInfo block, or with no local base path in it, there is no target.
  if (!(flags & 0x2)) return kInvalidParameter;
  // The word at LinkInfo + 16 is the base path's offset within LinkInfo; 0 means there is none.
  if (!readAt(linkInfo + 16, word, 4)) return kInvalidParameter;
  std::uint32_t baseOffset = u32(word);
  if (baseOffset == 0) return kInvalidParameter;

  constexpr std::uint32_t kPathBufferBytes = 516;
  char buffer[kPathBufferBytes];
  if (::lseek(file.handle, linkInfo + baseOffset, SEEK_SET) != linkInfo + baseOffset) return kInvalidParameter;
  std::uint32_t got = file.read(buffer, kPathBufferBytes);
  std::uint32_t length = 0;
  while (length < got && buffer[length] != '\0') ++length;
  // No terminator within fewer than 516 bytes read means the file ended inside the path.
  if (length == got && got < kPathBufferBytes) return kInvalidParameter;  // the file ends inside the path
  std::string ansi;
  // 516 bytes with no terminator are logged and yield an empty target with result 0.
  if (length == got) {
    writeLog("utility::usystem::resolveShortcutFromFile", __LINE__, L"resolveShortcutFromFile buffer is too small");
  } else {
    ansi.assign(buffer, length);
  }
  target = ansiToWide(ansi);
  return 0;
}

}  // namespace utility::usystem
