// Shell links on the simulated machine: the file is written and read by our own
// encoder and decoder, at the link's place under the machine root.
#include "utility/shell_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility::shelllink {

namespace {
// Only these two attributes are reported: directory for a directory, archive for anything else
// stat finds.
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kFileAttributeArchive = 0x20;
}  // namespace

namespace detail {

void describeTarget(const std::wstring& target, std::uint32_t& attributes, std::uint32_t& size) {
  attributes = 0;
  size = 0;
  std::string host = machine::toHostPath(target);
  struct stat st{};
  // A path with no place under the machine root, or one stat cannot reach, leaves attributes and
  // size at 0.
  if (host.empty() || ::stat(host.c_str(), &st) != 0) return;
  attributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  // The cast keeps the low 32 bits of a larger size.
  if (!S_ISDIR(st.st_mode)) size = static_cast<std::uint32_t>(st.st_size);
}

}  // namespace detail

bool save(const ShellLink& link, const std::wstring& path) {
  std::string hostPath = machine::toHostPath(path);
  if (hostPath.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  std::string bytes = encode(link);
  // Writing to a neighbouring file and renaming it over the path replaces an existing link in one
  // step, so a failed write leaves the old file as it was and the temporary is removed.
  std::string temp = hostPath + ".~lnk";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(winErrorFromErrno(errno));
    return false;
  }
  std::size_t done = 0;
  // Retries on EINTR and resumes after short writes; a zero or failed write ends the loop with
  // done short, which fails the save.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == bytes.size();
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), hostPath.c_str()) != 0) ok = false;
  if (!ok) {
    SetLastError(winErrorFromErrno(errno));
    ::unlink(temp.c_str());
  }
  return ok;
}

bool load(const std::wstring& path, ShellLink& link) {
  std::string hostPath = machine::toHostPath(path);
  int fd = hostPath.empty() ? -1 : ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(hostPath.empty() ? kErrorPathNotFound : winErrorFromErrno(errno));
    return false;
  }
  std::string bytes;
  char buffer[8192];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Reading stops just past 1 MiB (1 << 20 bytes), and decode then sees only that much.
    if (bytes.size() > (1u << 20)) break;  // no link is this large
  }
  // errno is saved before close, which may change it.
  int err = errno;
  ::close(fd);
  if (!ok) {
    SetLastError(winErrorFromErrno(err));
    return false;
  }
  if (!decode(bytes, link)) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  return true;
}

}  // namespace utility::shelllink
