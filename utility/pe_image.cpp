/*
 * Finds a Linux program embedded in a PE image's ".linux" section and exposes it as something to
 * execute. findLinuxProgram walks the DOS header, the PE signature and the section table, checking
 * every offset against the buffer size. LinuxProgram reads the whole file, asks findLinuxProgram
 * where the section lies, copies those bytes into an anonymous memory file and names it through
 * this process's /proc descriptor path. That path stays usable only while the object lives, since
 * its destructor closes the descriptor.
 */
#include "utility/pe_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <vector>

namespace utility::pe {

namespace {

std::uint32_t le32(const unsigned char* p) {
  // Little-endian read; the top byte is widened first so shifting it by 24 cannot overflow a
  // signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool writeAll(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would loop forever, so it counts as failure like an error does.
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool findLinuxProgram(const unsigned char* data, std::size_t size, std::size_t& offset, std::size_t& length) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  // Offset 0x3C holds e_lfanew, where the PE signature lies; the signature and file header, 24
  // bytes, must fit in the data.
  std::size_t pe = le32(data + 0x3C);
  if (pe > size || size - pe < 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  std::size_t sections = le16(data + pe + 6);
  // The section table follows the optional header, whose size sits at offset 20 of the PE header;
  // each table entry is 40 bytes.
  std::size_t table = pe + 24 + le16(data + pe + 20);
  for (std::size_t i = 0; i < sections; ++i) {
    std::size_t entry = table + i * 40;
    if (entry > size || size - entry < 40) return false;
    if (std::memcmp(data + entry, ".linux\0\0", 8) != 0) continue;
    std::size_t virtualSize = le32(data + entry + 8);
    std::size_t rawSize = le32(data + entry + 16);
    std::size_t rawOffset = le32(data + entry + 20);
    // The smaller of VirtualSize and SizeOfRawData, so alignment padding is not copied: a virtual
    // size of 1000 in a 4096-byte raw block gives 1000.
    length = virtualSize < rawSize ? virtualSize : rawSize;
    if (rawOffset > size || length > size - rawOffset || length < 4) return false;
    if (std::memcmp(data + rawOffset, "\x7f" "ELF", 4) != 0) return false;
    offset = rawOffset;
    return true;
  }
  return false;
}

LinuxProgram::LinuxProgram(const std::string& hostPath) {
  int file = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  struct stat st{};
  unsigned char magic[2] = {};
  // The two-byte MZ check avoids reading whole files that are plain Linux programs.
  if (::fstat(file, &st) != 0 || st.st_size < 0x40 || ::pread(file, magic, 2, 0) != 2 || magic[0] != 'M' ||
      magic[1] != 'Z') {
    ::close(file);
    return;
  }
  std::vector<unsigned char> image(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < image.size()) {
    ssize_t n = ::pread(file, image.data() + done, image.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(file);
  std::size_t offset = 0, length = 0;
  // A short read or an image without a Linux section leaves path() empty.
  if (done != image.size() || !findLinuxProgram(image.data(), image.size(), offset, length)) return;
  std::string name = hostPath.substr(hostPath.find_last_of('/') == std::string::npos ? 0 : hostPath.find_last_of('/') + 1);
  fd_ = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd_ < 0) return;
  if (!writeAll(fd_, image.data() + offset, length) || ::fchmod(fd_, 0755) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The starting process holds the memory file open until the child has been
  // started; the child executes it through this process's descriptor.
  path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
}

LinuxProgram::~LinuxProgram() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace utility::pe
