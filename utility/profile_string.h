// Profile (INI) file writing with the Windows rules.
//
//   WritePrivateProfileStringW: section, key, value and file name are wide; the
//   section, key and value are stored in the machine's ANSI code page.
//   WritePrivateProfileStringA: every string is narrow; the file name is in the ANSI
//   code page and the section, key and value bytes are stored as given.
//
// A null key removes the whole section, a null value removes the key. Lines the call
// does not touch (comments, other sections, blank lines) stay as they were. The file
// is created when missing; its folder must exist. Returns false with the last error
// set on failure.
#pragma once

namespace utility {

bool WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName);
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

}  // namespace utility
