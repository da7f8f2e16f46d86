/*
 * Maps Windows paths of the simulated machine to host paths and carries out file operations there
 * with POSIX calls, turning errno into Windows error codes. moveFile goes through moveHost, which
 * renames in place and, when the flags allow, falls back to copyFileReplacing for moves across
 * filesystems. errorFor reports a missing parent folder as "path not found". moveFile and
 * removeFile set the last error to their result, success included. The name helpers work on the
 * path string alone and never touch the disk.
 */
#include "utility/ufile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "utility/log.h"
#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility::ufile {

namespace {
constexpr DWORD kErrorNotSameDevice = 17;  // ERROR_NOT_SAME_DEVICE

// Host path of a Windows path; empty when the path names no drive of the machine.
std::string host(const std::wstring& path) { return machine::toHostPath(path); }

// False when stat fails, so a missing path counts as no folder.
bool isDirectory(const std::string& h) {
  struct stat st{};
  return ::stat(h.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Windows error of a failed call on h: a missing file in a missing folder is
// "path not found", as Windows reports it.
DWORD errorFor(int err, const std::string& h) {
  // Example: ENOENT on "/a/b/c" where "/a/b" is no folder gives path not found; for "/x" the
  // parent checked is "/".
  if (err == ENOENT) {
    std::size_t slash = h.find_last_of('/');
    std::string parent = slash == std::string::npos || slash == 0 ? "/" : h.substr(0, slash);
    if (!isDirectory(parent)) return kErrorPathNotFound;
  }
  return winErrorFromErrno(err);
}

// Copies from to a temporary file beside to, then renames it into place, so that a
// failed copy never leaves a half-written target.
DWORD copyFileReplacing(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errorFor(errno, from);
  struct stat st{};
  ::fstat(in, &st);
  // Example: target "/d/f.txt" is written first to "/d/f.txt.~mv" plus the process id, in the same
  // folder so that the final rename stays on one filesystem.
  std::string temp = to + ".~mv" + std::to_string(::getpid());
  // The copy keeps the source's permission bits.
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    DWORD e = errorFor(errno, temp);
    ::close(in);
    return e;
  }
  DWORD result = kErrorSuccess;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = kErrorReadFault;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      // A write interrupted by a signal is retried; a write of zero bytes counts as a write fault.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = w < 0 ? winErrorFromErrno(errno) : kErrorWriteFault;
        break;
      }
      done += w;
    }
    if (result != kErrorSuccess) break;
  }
  ::close(in);
  // close() can report a deferred write error, so a failing close fails the copy.
  if (::close(out) != 0 && result == kErrorSuccess) result = kErrorWriteFault;
  if (result == kErrorSuccess && ::rename(temp.c_str(), to.c_str()) != 0) result = errorFor(errno, to);
  // On any failure the temporary file is removed and the target is left as it was.
  if (result != kErrorSuccess) ::unlink(temp.c_str());
  return result;
}

DWORD moveHost(const std::string& from, const std::string& to, DWORD flags) {
  if (from.empty() || to.empty()) return kErrorPathNotFound;
  struct stat src{};
  // lstat, so a symbolic link is moved as the link itself.
  if (::lstat(from.c_str(), &src) != 0) return errorFor(errno, from);
  struct stat dst{};
  bool targetExists = ::lstat(to.c_str(), &dst) == 0;
  // Same device and inode means the target is the source under another name; the exists checks are
  // then skipped and rename handles it.
  if (targetExists && !(src.st_dev == dst.st_dev && src.st_ino == dst.st_ino)) {
    if (!(flags & kMoveFileReplaceExisting)) return kErrorAlreadyExists;
    // Replacement is refused when either side is a folder.
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return kErrorAccessDenied;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return kErrorSuccess;
  if (errno != EXDEV) return errorFor(errno, to);
  // A folder is never copied across filesystems; a file is copied only with the copy flag.
  if (!(flags & kMoveFileCopyAllowed) || S_ISDIR(src.st_mode)) return kErrorNotSameDevice;
  DWORD copied = copyFileReplacing(from, to);
  if (copied != kErrorSuccess) return copied;
  // The source is removed only after its copy has been renamed into place.
  if (::unlink(from.c_str()) != 0) return errorFor(errno, from);
  return kErrorSuccess;
}

// Backslash is searched first; a slash counts only when the path holds no backslash.
std::size_t lastSeparator(const std::wstring& path) {
  std::size_t pos = path.rfind(L'\\');
  if (pos == std::wstring::npos) pos = path.rfind(L'/');
  return pos;
}
}  // namespace

bool makeDir(const std::wstring& path) {
  std::string h = host(path);
  DWORD result = kErrorSuccess;
  if (h.empty()) {
    result = kErrorBadPathname;
  } else {
    struct stat st{};
    if (::stat(h.c_str(), &st) == 0) {
      result = S_ISDIR(st.st_mode) ? kErrorAlreadyExists : kErrorFileExists;
    } else {
      // Create each missing parent in turn.
      for (std::size_t pos = 1; pos != std::string::npos && result == kErrorSuccess;) {
        // Example: for "/home/u/x" the search starts at index 2 and yields "/home", then
        // "/home/u", then the whole path once find returns npos, which also ends the loop.
        pos = h.find('/', pos + 1);
        std::string part = h.substr(0, pos);
        if (part.empty()) continue;
        // An existing part is accepted, but one that exists and is no folder stops the walk with
        // path not found.
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) result = winErrorFromErrno(errno);
        else if (::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) result = kErrorPathNotFound;
      }
    }
  }
  // An existing folder counts as success.
  if (result == kErrorSuccess || result == kErrorAlreadyExists) return true;
  writeLog("utility::ufile::makeDir", __LINE__, L"make dir failed! error = %d.", static_cast<int>(result));
  return false;
}

bool fileExists(const std::wstring& path) {
  std::string h = host(path);
  struct stat st{};
  return !h.empty() && ::stat(h.c_str(), &st) == 0;
}

bool moveFile(const std::wstring& from, const std::wstring& to, DWORD flags) {
  DWORD result = moveHost(host(from), host(to), flags);
  SetLastError(result);
  if (result == kErrorSuccess) return true;
  writeLog("utility::ufile::moveFile", __LINE__, L"move file from [ %s ] to [ %s ] flag = %d failed! error = %d.",
           from.c_str(), to.c_str(), static_cast<int>(flags), static_cast<int>(result));
  return false;
}

bool removeFile(const std::wstring& path) {
  std::string h = host(path);
  DWORD result = kErrorSuccess;
  if (h.empty()) result = kErrorPathNotFound;
  else if (isDirectory(h)) result = kErrorAccessDenied;  // DeleteFileW removes files only
  else if (::unlink(h.c_str()) != 0) result = errorFor(errno, h);
  SetLastError(result);
  if (result == kErrorSuccess) return true;
  writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", path.c_str(),
           static_cast<int>(result));
  return false;
}

bool getFileSize(const std::wstring& path, std::int64_t& size) {
  std::string h = host(path);
  if (h.empty() || isDirectory(h)) return false;
  // Opened rather than only stat'ed, so an unreadable file fails.
  int fd = ::open(h.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (ok) size = static_cast<std::int64_t>(st.st_size);
  return ok;
}

std::wstring getParentDir(const std::wstring& path) {
  if (path.size() <= 1) return {};
  std::wstring p = path;
  // Example: "C:\\a\\b\\" loses its trailing separator, then is cut after the backslash before
  // "b", giving "C:\\a\\".
  if (p.back() == L'\\' || p.back() == L'/') p.pop_back();
  std::size_t pos = lastSeparator(p);
  if (pos == std::wstring::npos) return {};
  return p.substr(0, pos + 1);
}

std::wstring getFileName(const std::wstring& path, bool withExtension) {
  std::size_t pos = lastSeparator(path);
  // A bare name without any separator gives an empty result.
  if (pos == std::wstring::npos) return {};
  std::wstring name = path.substr(pos + 1);
  if (!withExtension) {
    std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name = name.substr(0, dot);
  }
  return name;
}

std::wstring getExtension(const std::wstring& path) {
  std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  // The result keeps the dot, e.g. ".txt".
  return path.substr(dot);
}

std::wstring getExeDir() {
  std::wstring path = machine::modulePath();
  // A longer module path is cut to 260 characters before its folder is taken.
  if (path.size() > 260) path.resize(260);
  return getParentDir(path);
}

std::wstring getAppDataDir() { return machine::appDataDir(); }

std::wstring getDesktopDir() { return machine::desktopDir(); }

}  // namespace utility::ufile
