/*
 * Changes one key or one section of an INI-style settings file, as WritePrivateProfileString does.
 * The wide and ANSI entry points map the file name to a host path and hand narrow strings to
 * writeProfile. Under a process-wide mutex, writeProfile reads the whole file, splits it into
 * lines and lets apply set, add or remove the entry. It then writes every line back with CRLF
 * endings through a temporary file renamed over the original. A missing file reads as empty, so
 * the first write creates it, and a call that changes nothing leaves the file untouched.
 */
#include "utility/profile_string.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "utility/codec.h"
#include "utility/ini_file.h"
#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility {

namespace {

// The lock is held from the read through the rename, so two writers in this process cannot lose
// each other's change.
std::mutex g_profileMutex;  // one read-modify-write at a time within the process

std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The name is the trimmed text between '[' and the first ']': "  [ Main ] x" gives "Main". Without
// a ']' the name runs to the end of the line.
bool isHeader(const std::string& line, std::string* name) {
  std::string t = trimmed(line);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  if (name) *name = trimmed(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// A line without '=' never matches, so a bare "key" line is not taken as a value.
bool isKeyLine(const std::string& line, const std::string& key) {
  std::size_t eq = line.find('=');
  return eq != std::string::npos && equalsNoCase(trimmed(line.substr(0, eq)), key);
}

// The file is appended to out. Reads interrupted by a signal are retried.
bool readAll(const std::string& path, std::string& out, DWORD& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;  // a new file
    error = winErrorFromErrno(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = winErrorFromErrno(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Replaces the file through a temporary beside it, so a failed write never leaves
// a half-written settings file behind.
bool writeAll(const std::string& path, const std::string& text, DWORD& error) {
  std::string temp = path + ".~wps";
  mode_t mode = 0644;
  struct stat st{};
  // The temporary takes the existing file's permission bits (0644 for a new file), so the rename
  // keeps the file's mode.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    error = errno == ENOENT ? kErrorPathNotFound : winErrorFromErrno(errno);  // the folder is missing
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as a full disk (ENOSPC).
    if (n <= 0) {
      error = winErrorFromErrno(n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // When close or rename fails, the temporary is removed and the original stays as it was.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = winErrorFromErrno(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// One trailing CR is dropped, so LF and CRLF files read the same. A final line end adds no empty
// line, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Applies the change to the lines; false when nothing changed.
bool apply(std::vector<std::string>& lines, const std::string& section, const char* key, const char* value) {
  // The section is the first header that matches case-insensitively, up to the next header or the
  // end. If none matches, begin equals the line count.
  std::size_t begin = lines.size(), end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!isHeader(lines[i], &name)) continue;
    if (begin == lines.size()) {
      if (equalsNoCase(name, section)) begin = i;
    } else {
      end = i;
      break;
    }
  }
  bool found = begin != lines.size();

  // The header goes with every line up to the next header, blank lines included.
  if (key == nullptr) {  // remove the section
    if (!found) return false;
    lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
    return true;
  }
  std::string k = trimmed(key);
  std::size_t at = end;
  if (found) {
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (isKeyLine(lines[i], k)) {
        at = i;
        break;
      }
    }
  }
  if (value == nullptr) {  // remove the key
    // Only the first matching key line in the section is removed.
    if (at == end) return false;
    lines.erase(lines.begin() + static_cast<long>(at));
    return true;
  }
  // A value stays on its own line: campaign texts from the network could otherwise
  // add keys or sections to the file.
  std::string v = value;
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  std::string line = k + "=" + v;
  if (at != end) {
    lines[at] = line;
  } else if (found) {
    // A new key goes before the section's trailing blank lines: for "[Main]", "Size=1", "" and
    // "[Other]", end is 3, insert backs up to 2, and the key lands after Size=1.
    std::size_t insert = end;
    while (insert > begin + 1 && trimmed(lines[insert - 1]).empty()) --insert;
    lines.insert(lines.begin() + static_cast<long>(insert), line);
  } else {
    lines.push_back("[" + section + "]");
    lines.push_back(line);
  }
  return true;
}

bool writeProfile(const std::string& hostPath, const char* section, const char* key, const char* value) {
  if (section == nullptr) {
    // Only the flush request (all null) is valid without a section.
    if (key == nullptr && value == nullptr) return true;
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (hostPath.empty()) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_profileMutex);
  std::string text;
  DWORD error = kErrorSuccess;
  if (!readAll(hostPath, text, error)) {
    SetLastError(error);
    return false;
  }
  std::vector<std::string> lines = splitLines(text);
  // When nothing changes, for example when a missing key is removed, the call succeeds without
  // rewriting the file.
  if (!apply(lines, trimmed(section), key, value)) {
    SetLastError(kErrorSuccess);
    return true;
  }
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  if (!writeAll(hostPath, out, error)) {
    SetLastError(error);
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
  if (fileName == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Null pointers stay null rather than becoming empty strings, because a null key or value means
  // removal.
  std::string s = section ? wideToAnsi(section) : std::string();
  std::string k = key ? wideToAnsi(key) : std::string();
  std::string v = value ? wideToAnsi(value) : std::string();
  return writeProfile(machine::toHostPath(fileName), section ? s.c_str() : nullptr, key ? k.c_str() : nullptr,
                      value ? v.c_str() : nullptr);
}

bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* fileName) {
  if (fileName == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // Section, key and value go through unchanged; only the file name is widened so it can be mapped
  // to a host path.
  return writeProfile(machine::toHostPath(ansiToWide(fileName)), section, key, value);
}

}  // namespace utility
