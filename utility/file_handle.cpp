/*
 * Implements FileHandle and MappedFile on POSIX descriptors. Every Windows path goes through
 * machine::toHostPath and openPath, and failures set Windows error codes through SetLastError.
 * Each open method calls close first, so reopening releases the earlier file. openRead and
 * MappedFile::open refuse files whose size does not fit 32 bits.
 */
#include "utility/file_handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility {

namespace {

// Opens a Windows path; directories are refused as CreateFileW refuses them.
int openPath(const std::wstring& path, int flags) {
  // A path that maps to no host path fails as path-not-found before anything is opened.
  std::string h = machine::toHostPath(path);
  if (h.empty()) {
    SetLastError(kErrorPathNotFound);
    return -1;
  }
  // Mode 0644, reduced by the umask, applies only when O_CREAT creates the file.
  int fd = ::open(h.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(winErrorFromErrno(errno));
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return -1;
  }
  return fd;
}

// The size of an open file when it fits the 32-bit field.
bool size32(int fd, std::uint32_t& size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size < 0 ||
      static_cast<unsigned long long>(st.st_size) > std::numeric_limits<std::uint32_t>::max())
    return false;
  size = static_cast<std::uint32_t>(st.st_size);
  return true;
}

}  // namespace

bool FileHandle::openRead(const std::wstring& path) {
  close();
  handle = openPath(path, O_RDONLY);
  if (handle < 0) return false;
  if (!size32(handle, size)) {
    close();
    return false;
  }
  return true;
}

bool FileHandle::openReadWrite(const std::wstring& path, bool createIfMissing) {
  close();
  handle = openPath(path, O_RDWR | (createIfMissing ? O_CREAT : 0));
  return handle >= 0;
}

bool FileHandle::create(const std::wstring& path) {
  close();
  handle = openPath(path, O_RDWR | O_CREAT | O_TRUNC);
  return handle >= 0;
}

// One read call, which may return fewer bytes than asked; only an interrupted call is retried.
std::uint32_t FileHandle::read(void* buffer, std::uint32_t count) {
  if (handle < 0 || buffer == nullptr) return 0;
  for (;;) {
    ssize_t n = ::read(handle, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(winErrorFromErrno(errno));
      return 0;
    }
    return static_cast<std::uint32_t>(n);
  }
}

bool FileHandle::write(const void* buffer, std::uint32_t count) {
  if (handle < 0 || (buffer == nullptr && count > 0)) return false;
  const char* bytes = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  // Loops over partial writes; a write that reports zero bytes counts as a write fault, so the
  // loop cannot spin forever.
  while (done < count) {
    ssize_t n = ::write(handle, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n < 0 ? winErrorFromErrno(errno) : kErrorWriteFault);
      return false;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

bool FileHandle::seekToEnd() {
  return handle >= 0 && ::lseek(handle, 0, SEEK_END) >= 0;
}

void FileHandle::close() {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

bool MappedFile::open(const std::wstring& path) {
  close();
  file_ = openPath(path, O_RDONLY);
  if (file_ < 0) return false;
  if (!size32(file_, size_)) {
    close();
    return false;
  }
  // mmap cannot map zero bytes, so an empty file stays open with a null view and size 0.
  if (size_ == 0) return true;
  void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_, 0);
  if (view == MAP_FAILED) {
    SetLastError(winErrorFromErrno(errno));
    close();
    return false;
  }
  view_ = view;
  mapped_ = true;
  return true;
}

// Every field returns to its closed value, so a second call does nothing and the destructor may
// follow an explicit close.
void MappedFile::close() {
  if (mapped_) ::munmap(view_, size_);
  mapped_ = false;
  view_ = nullptr;
  if (file_ >= 0) ::close(file_);
  file_ = -1;
  size_ = 0;
}

}  // namespace utility
