// Windows program files on the simulated machine. A program file is either a Linux
// program (run as it is) or a PE image; a PE image runs when it carries a Linux
// program in a section named ".linux" (how the signed stand-in installers travel).
// The image stays one file: what is downloaded, verified and started is the same.
#pragma once

#include <cstddef>
#include <string>

namespace utility::pe {

// Where the ".linux" section's program lies in a PE image; false when the data is
// not a PE image or carries none.
bool findLinuxProgram(const unsigned char* data, std::size_t size, std::size_t& offset, std::size_t& length);

// The Linux program of the PE image at hostPath, held in an anonymous memory file
// while it is started. path() is what to execute; empty when the file is not a PE
// image with a Linux program (start it as it is).
class LinuxProgram {
 public:
  explicit LinuxProgram(const std::string& hostPath);
  ~LinuxProgram();
  LinuxProgram(const LinuxProgram&) = delete;
  LinuxProgram& operator=(const LinuxProgram&) = delete;
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace utility::pe
