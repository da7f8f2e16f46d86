// The registry with the Win32 calls the installer uses. On Windows they are the system's
// (advapi32, registry_win.cpp). On Linux (registry_linux.cpp) they work on the simulated
// machine: keys live in <machine root>/registry.db (SQLite, WAL, busy time-out), so another
// process (the full installer) can write while the installer reads. Key and value
// names compare case-insensitively for every letter, as Windows compares them (each
// UTF-16 unit upper-cased: "ÄPFEL" is "äpfel", "ß" stays "ß").
//
// String data keeps Windows sizes: the W calls count UTF-16 bytes (2 per unit) in
// their size arguments even where wchar_t is wider (Linux), so a "2048-byte buffer"
// holds what it would hold on Windows. The A calls use the machine's ANSI code page.
#pragma once

#include <cstdint>
#include <string>

#include "utility/wintypes.h"

// <windows.h> defines these names as macros; the declarations below hold either way.
#pragma push_macro("HKEY_CLASSES_ROOT")
#undef HKEY_CLASSES_ROOT
#pragma push_macro("HKEY_CURRENT_USER")
#undef HKEY_CURRENT_USER
#pragma push_macro("HKEY_LOCAL_MACHINE")
#undef HKEY_LOCAL_MACHINE
#pragma push_macro("KEY_QUERY_VALUE")
#undef KEY_QUERY_VALUE
#pragma push_macro("KEY_SET_VALUE")
#undef KEY_SET_VALUE
#pragma push_macro("KEY_CREATE_SUB_KEY")
#undef KEY_CREATE_SUB_KEY
#pragma push_macro("KEY_ENUMERATE_SUB_KEYS")
#undef KEY_ENUMERATE_SUB_KEYS
#pragma push_macro("KEY_WOW64_64KEY")
#undef KEY_WOW64_64KEY
#pragma push_macro("KEY_WOW64_32KEY")
#undef KEY_WOW64_32KEY
#pragma push_macro("KEY_READ")
#undef KEY_READ
#pragma push_macro("KEY_WRITE")
#undef KEY_WRITE
#pragma push_macro("KEY_ALL_ACCESS")
#undef KEY_ALL_ACCESS
#pragma push_macro("REG_NONE")
#undef REG_NONE
#pragma push_macro("REG_SZ")
#undef REG_SZ
#pragma push_macro("REG_EXPAND_SZ")
#undef REG_EXPAND_SZ
#pragma push_macro("REG_BINARY")
#undef REG_BINARY
#pragma push_macro("REG_DWORD")
#undef REG_DWORD
#pragma push_macro("REG_MULTI_SZ")
#undef REG_MULTI_SZ

namespace utility::reg {

using HKEY = std::uintptr_t;
using LONG = std::int32_t;
using REGSAM = DWORD;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

}  // namespace utility::reg

#pragma pop_macro("HKEY_CLASSES_ROOT")
#pragma pop_macro("HKEY_CURRENT_USER")
#pragma pop_macro("HKEY_LOCAL_MACHINE")
#pragma pop_macro("KEY_QUERY_VALUE")
#pragma pop_macro("KEY_SET_VALUE")
#pragma pop_macro("KEY_CREATE_SUB_KEY")
#pragma pop_macro("KEY_ENUMERATE_SUB_KEYS")
#pragma pop_macro("KEY_WOW64_64KEY")
#pragma pop_macro("KEY_WOW64_32KEY")
#pragma pop_macro("KEY_READ")
#pragma pop_macro("KEY_WRITE")
#pragma pop_macro("KEY_ALL_ACCESS")
#pragma pop_macro("REG_NONE")
#pragma pop_macro("REG_SZ")
#pragma pop_macro("REG_EXPAND_SZ")
#pragma pop_macro("REG_BINARY")
#pragma pop_macro("REG_DWORD")
#pragma pop_macro("REG_MULTI_SZ")

namespace utility::reg {

// Results are Windows error numbers (0 = ERROR_SUCCESS). Each call also sets the
// thread's last error to its result.
LONG RegCreateKeyW(HKEY root, const wchar_t* subKey, HKEY* result);
LONG RegCreateKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result);
LONG RegOpenKeyW(HKEY root, const wchar_t* subKey, HKEY* result);
LONG RegOpenKeyExA(HKEY root, const char* subKey, REGSAM access, HKEY* result);
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, REGSAM access, HKEY* result);

// data may be null to ask for the size. *dataBytes is in/out (see the file comment).
// ERROR_MORE_DATA (234) when the buffer is too small; ERROR_FILE_NOT_FOUND (2) when
// the value is absent. String data (REG_SZ, REG_EXPAND_SZ) is returned with its
// terminating zero, also when another program stored it without one.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, void* data, DWORD* dataBytes);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, void* data, DWORD* dataBytes);
// For REG_SZ, data points to wchar_t (W) or char (A) text and dataBytes counts
// Windows bytes including the terminating zero. REG_MULTI_SZ is kept as given (each
// string ended by a zero, then a final zero) and stored as UTF-16LE, as on Windows.
LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const void* data, DWORD dataBytes);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD type, const void* data, DWORD dataBytes);
LONG RegDeleteValueW(HKEY key, const wchar_t* valueName);
LONG RegDeleteValueA(HKEY key, const char* valueName);
LONG RegCloseKey(HKEY key);

// Convenience for code and tests: string values by path, no handle kept.
// readString gives false when the key or value is absent or not a string.
bool readString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& value);
bool writeString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& value);
bool keyExists(HKEY root, const std::wstring& subKey);

// Drops the cached database connection (after the machine root changed).
void resetForTest();

}  // namespace utility::reg
