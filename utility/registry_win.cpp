// The registry calls on advapi32. Handles are the system's, carried in the header's
// integer HKEY; the predefined roots have the same numbers on both sides.
#include "utility/registry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace utility::reg {

namespace {

::HKEY native(HKEY key) { return reinterpret_cast<::HKEY>(key); }

LONG result(LONG code) {
  utility::SetLastError(static_cast<DWORD>(code));
  return code;
}

bool isString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

LONG createKey(HKEY root, const void* subKey, bool wide, REGSAM access, HKEY* out) {
  ::HKEY key = nullptr;
  LONG rc = wide ? ::RegCreateKeyExW(native(root), static_cast<const wchar_t*>(subKey), 0, nullptr, 0, access,
                                     nullptr, &key, nullptr)
                 : ::RegCreateKeyExA(native(root), static_cast<const char*>(subKey), 0, nullptr, 0, access,
                                     nullptr, &key, nullptr);
  if (out != nullptr) *out = rc == ERROR_SUCCESS ? reinterpret_cast<HKEY>(key) : 0;
  return result(rc);
}

LONG openKey(HKEY root, const void* subKey, bool wide, REGSAM access, HKEY* out) {
  ::HKEY key = nullptr;
  LONG rc = wide ? ::RegOpenKeyExW(native(root), static_cast<const wchar_t*>(subKey), 0, access, &key)
                 : ::RegOpenKeyExA(native(root), static_cast<const char*>(subKey), 0, access, &key);
  if (out != nullptr) *out = rc == ERROR_SUCCESS ? reinterpret_cast<HKEY>(key) : 0;
  return result(rc);
}

// The system returns string data as it was stored; a program may have stored it without
// its terminating zero. The caller is promised one, so strings are read whole first and
// a missing zero is counted in the size and added to the copy.
LONG query(HKEY key, const void* name, bool wide, DWORD* typeOut, void* data, DWORD* dataBytes) {
  const std::size_t unit = wide ? sizeof(wchar_t) : 1;
  auto ask = [&](::DWORD* type, BYTE* bytes, ::DWORD* size) -> LONG {
    return wide ? ::RegQueryValueExW(native(key), static_cast<const wchar_t*>(name), nullptr, type, bytes, size)
                : ::RegQueryValueExA(native(key), static_cast<const char*>(name), nullptr, type, bytes, size);
  };
  for (int attempt = 0; attempt < 8; ++attempt) {
    ::DWORD type = 0, size = 0;
    LONG rc = ask(&type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return result(rc);
    if (!isString(type)) {
      ::DWORD capacity = dataBytes != nullptr ? *dataBytes : 0;
      rc = ask(&type, static_cast<BYTE*>(data), dataBytes != nullptr ? &capacity : nullptr);
      if (typeOut != nullptr) *typeOut = type;
      if (dataBytes != nullptr) *dataBytes = capacity;
      return result(rc);
    }
    std::vector<BYTE> bytes(size + unit);
    ::DWORD got = size;
    rc = ask(&type, bytes.data(), &got);
    if (rc == ERROR_MORE_DATA) continue;  // written in between: read again
    if (rc != ERROR_SUCCESS) return result(rc);
    if (!isString(type)) continue;
    // Whole units only; then the terminating zero when the stored data lacks it.
    got -= static_cast<::DWORD>(got % unit);
    bytes.resize(got);
    bool terminated = got >= unit && std::all_of(bytes.end() - static_cast<std::ptrdiff_t>(unit), bytes.end(),
                                                 [](BYTE b) { return b == 0; });
    if (!terminated) bytes.insert(bytes.end(), unit, 0);
    if (typeOut != nullptr) *typeOut = type;
    if (dataBytes == nullptr) return result(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    DWORD capacity = *dataBytes;
    *dataBytes = static_cast<DWORD>(bytes.size());
    if (data == nullptr) return result(ERROR_SUCCESS);
    if (capacity < bytes.size()) return result(ERROR_MORE_DATA);
    std::memcpy(data, bytes.data(), bytes.size());
    return result(ERROR_SUCCESS);
  }
  return result(ERROR_MORE_DATA);
}

}  // namespace

// The short forms are the system's own, which open with the rights the caller is
// allowed rather than asking for all of them.
LONG RegCreateKeyW(HKEY root, const wchar_t* subKey, HKEY* out) {
  ::HKEY key = nullptr;
  LONG rc = ::RegCreateKeyW(native(root), subKey, &key);
  if (out != nullptr) *out = rc == ERROR_SUCCESS ? reinterpret_cast<HKEY>(key) : 0;
  return result(rc);
}
LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* out) {
  return createKey(root, subKey, true, access, out);
}
LONG RegCreateKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* out) {
  return createKey(root, subKey, false, access, out);
}
LONG RegOpenKeyW(HKEY root, const wchar_t* subKey, HKEY* out) {
  ::HKEY key = nullptr;
  LONG rc = ::RegOpenKeyW(native(root), subKey, &key);
  if (out != nullptr) *out = rc == ERROR_SUCCESS ? reinterpret_cast<HKEY>(key) : 0;
  return result(rc);
}
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* out) {
  return openKey(root, subKey, true, access, out);
}
LONG RegOpenKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* out) {
  return openKey(root, subKey, false, access, out);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, void* data, DWORD* dataBytes) {
  return query(key, valueName, true, type, data, dataBytes);
}
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, void* data, DWORD* dataBytes) {
  return query(key, valueName, false, type, data, dataBytes);
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const void* data, DWORD dataBytes) {
  return result(::RegSetValueExW(native(key), valueName, 0, type, static_cast<const BYTE*>(data), dataBytes));
}
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD type, const void* data, DWORD dataBytes) {
  return result(::RegSetValueExA(native(key), valueName, 0, type, static_cast<const BYTE*>(data), dataBytes));
}
LONG RegDeleteValueW(HKEY key, const wchar_t* valueName) {
  return result(::RegDeleteValueW(native(key), valueName));
}
LONG RegDeleteValueA(HKEY key, const char* valueName) {
  return result(::RegDeleteValueA(native(key), valueName));
}
LONG RegCloseKey(HKEY key) { return result(::RegCloseKey(native(key))); }

// The system's registry has no connection to drop.
void resetForTest() {}

}  // namespace utility::reg
