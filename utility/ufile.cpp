#include "utility/ufile.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "utility/log.h"
#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility::ufile {

namespace {
// Host path of a Windows path; a path without a drive is taken relative to the
// current folder, as Windows would.
std::string host(const std::wstring& path) {
  std::string h = machine::toHostPath(path);
  return h;
}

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
        pos = h.find('/', pos + 1);
        std::string part = h.substr(0, pos);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) result = winErrorFromErrno(errno);
        else if (::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) result = kErrorPathNotFound;
      }
    }
  }
  if (result == kErrorSuccess || result == kErrorAlreadyExists) return true;
  writeLog("utility::ufile::makeDir", __LINE__, L"make dir failed! error = %d.", static_cast<int>(result));
  return false;
}

bool fileExists(const std::wstring& path) {
  std::string h = host(path);
  struct stat st{};
  return !h.empty() && ::stat(h.c_str(), &st) == 0;
}

std::wstring getParentDir(const std::wstring& path) {
  if (path.size() <= 1) return {};
  std::wstring p = path;
  if (p.back() == L'\\' || p.back() == L'/') p.pop_back();
  std::size_t pos = lastSeparator(p);
  if (pos == std::wstring::npos) return {};
  return p.substr(0, pos + 1);
}

std::wstring getFileName(const std::wstring& path, bool withExtension) {
  std::size_t pos = lastSeparator(path);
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
  return path.substr(dot);
}

std::wstring getExeDir() {
  std::wstring path = machine::modulePath();
  if (path.size() > 260) path.resize(260);
  return getParentDir(path);
}

std::wstring getAppDataDir() { return machine::appDataDir(); }

}  // namespace utility::ufile
