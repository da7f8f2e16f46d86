// Code-page conversions on the system's own tables (MultiByteToWideChar and
// WideCharToMultiByte); CP_ACP is the code page GetACP reports.
#include "utility/codec.h"

#include <windows.h>

namespace utility {

namespace {
unsigned resolveCodePage(unsigned codePage) { return codePage == CP_ACP ? ::GetACP() : codePage; }
}  // namespace

bool codePageAvailable(unsigned codePage) {
  if (codePage == CP_UTF8) return true;
  if (codePage == CP_ACP) return false;
  return ::IsValidCodePage(codePage) != FALSE;
}

// Without MB_ERR_INVALID_CHARS the system puts U+FFFD for an invalid UTF-8 sequence and
// the code page's default character for an undefined byte.
std::wstring multiByteToWide(const char* bytes, int length, unsigned codePage) {
  if (bytes == nullptr || length <= 0) return {};
  codePage = resolveCodePage(codePage);
  int units = ::MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  units = ::MultiByteToWideChar(codePage, 0, bytes, length, out.data(), units);
  out.resize(units > 0 ? static_cast<std::size_t>(units) : 0);
  return out;
}

// A character the code page cannot hold becomes '?'; a lone surrogate becomes U+FFFD in UTF-8.
std::string wideToMultiByte(const wchar_t* chars, int length, unsigned codePage) {
  if (chars == nullptr || length <= 0) return {};
  codePage = resolveCodePage(codePage);
  // UTF-8 (and UTF-7) take no default character.
  const char* fallback = codePage == CP_UTF8 || codePage == 65000 ? nullptr : "?";
  int bytes = ::WideCharToMultiByte(codePage, 0, chars, length, nullptr, 0, fallback, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  bytes = ::WideCharToMultiByte(codePage, 0, chars, length, out.data(), bytes, fallback, nullptr);
  out.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
  return out;
}

}  // namespace utility
