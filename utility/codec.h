// Text conversions, Base64, MD5 and the small string helpers.
// Wide strings are std::wstring: UTF-16 units on Windows (a character outside the Basic
// Multilingual Plane is a surrogate pair), one wchar_t per code point on Linux.
// CP_ACP is the system's ANSI code page: GetACP() on Windows, the machine profile's on Linux.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace utility {

// <windows.h> defines these two as macros of the same values.
#pragma push_macro("CP_ACP")
#pragma push_macro("CP_UTF8")
#undef CP_ACP
#undef CP_UTF8
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned CP_UTF8 = 65001;
#pragma pop_macro("CP_ACP")
#pragma pop_macro("CP_UTF8")

// The primitives: convert exactly length units. Missing input, a negative length or
// nothing to convert gives an empty string. Invalid sequences become U+FFFD (to wide)
// or '?' (to a code page that cannot hold a character). The code pages follow the
// Windows tables: a single-byte page converts byte by byte (no joined accents).
std::wstring multiByteToWide(const char* bytes, int length, unsigned codePage);
std::string wideToMultiByte(const wchar_t* chars, int length, unsigned codePage);

// Whether this machine can convert the code page (CP_UTF8 always).
bool codePageAvailable(unsigned codePage);

std::wstring ansiToWide(const std::string& narrow);
std::wstring utf8ToWide(const std::string& narrow);
std::string wideToAnsi(const std::wstring& wide);
std::string wideToUtf8(const std::wstring& wide);
std::string ansiToUtf8(const std::string& narrow);
std::string utf8ToAnsi(const std::string& narrow);

// UTF-16 little-endian bytes, as Windows stores wide text.
std::string wideToUtf16le(const std::wstring& wide);
std::wstring utf16leToWide(const std::string& bytes);

std::string base64Encode(const unsigned char* bytes, std::size_t length);
inline std::string base64Encode(const std::string& s) {
  return base64Encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
std::string base64Decode(const std::string& text);

// RFC 1321 digest.
class Md5 {
 public:
  Md5() { start(); }
  void start();
  void update(const void* bytes, std::size_t count);
  void finalize();
  std::string hexDigest() const;  // empty before finalize

 private:
  void transform(const unsigned char block[64]);
  std::uint32_t state_[4];
  std::uint64_t bitCount_;
  unsigned char buffer_[64];
  unsigned char digest_[16];
  bool finalized_;
};

// 1 and 32 lower-case hex digits in out; 0 (out unchanged) for missing data or length <= 0.
int md5Hex(const void* data, long length, std::string& out);

// String helpers; a blank is the space character only.
void removeSpaces(std::string& s);
void trimSpaces(std::wstring& s);
void trimSpaces(std::string& s);
void toLower(std::wstring& s);
void toLower(std::string& s);
bool endsWith(const std::wstring& s, const std::wstring& suffix);
bool pathStartsWith(const std::wstring& path, const std::wstring& prefix);
std::vector<std::wstring> split(const std::wstring& s, const std::wstring& delimiter);
std::map<std::wstring, std::wstring> parseKeyValues(const std::vector<std::wstring>& parts,
                                                    const std::wstring& separator);
bool lookup(const std::map<std::wstring, std::wstring>& map, const std::wstring& key,
            std::wstring& value);
bool isAllDigits(const std::wstring& s);  // true for a non-empty run of 0-9

}  // namespace utility
