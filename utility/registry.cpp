// The string helpers above the Win32-style calls; the same on every platform.
#include "utility/registry.h"

namespace utility::reg {

namespace {
// Mirrors ERROR_SUCCESS, the zero result every registry call gives on success.
constexpr LONG kSuccess = 0;
bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }
}  // namespace

// Queries twice: first with no buffer to learn the type and size, then into a buffer of size / 2 +
// 1 units, because sizes count 2 bytes per UTF-16 unit. For "abc", the size is 8 and the buffer
// holds 5 units. Non-string values give false.
bool readString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& value) {
  HKEY key = 0;
  if (RegOpenKeyExW(root, subKey.c_str(), KEY_READ, &key) != kSuccess) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(key, name.c_str(), &type, nullptr, &size) == kSuccess && isString(type);
  if (ok) {
    std::wstring buffer(size / 2 + 1, L'\0');
    ok = RegQueryValueExW(key, name.c_str(), &type, buffer.data(), &size) == kSuccess;
    // c_str() cuts the text at its first zero.
    if (ok) value = buffer.c_str();
  }
  RegCloseKey(key);
  return ok;
}

bool writeString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& value) {
  HKEY key = 0;
  if (RegCreateKeyW(root, subKey.c_str(), &key) != kSuccess) return false;
  // The size is in Windows bytes with the terminator: "abc" gives (3 + 1) * 2 = 8.
  bool ok = RegSetValueExW(key, name.c_str(), REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * 2)) == kSuccess;
  RegCloseKey(key);
  return ok;
}

bool keyExists(HKEY root, const std::wstring& subKey) {
  HKEY key = 0;
  if (RegOpenKeyExW(root, subKey.c_str(), KEY_READ, &key) != kSuccess) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace utility::reg
