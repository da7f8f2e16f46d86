// The conversions that do not depend on the system: UTF-16 bytes, Base64, MD5 and the
// string helpers. The code-page conversions are in codec_linux.cpp / codec_win.cpp.
#include "utility/codec.h"

#include <algorithm>
#include <cstring>

namespace utility {

namespace {
// A character's index in this string is its 6-bit value, so base64Decode maps back with find, and
// any character outside it, '=' included, has no position.
const std::string kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

// Each wrapper passes the whole string with its size as an int, so an empty input gives an empty
// result without a conversion call.
std::wstring ansiToWide(const std::string& s) { return multiByteToWide(s.data(), static_cast<int>(s.size()), CP_ACP); }
std::wstring utf8ToWide(const std::string& s) { return multiByteToWide(s.data(), static_cast<int>(s.size()), CP_UTF8); }
std::string wideToAnsi(const std::wstring& s) { return wideToMultiByte(s.data(), static_cast<int>(s.size()), CP_ACP); }
std::string wideToUtf8(const std::wstring& s) { return wideToMultiByte(s.data(), static_cast<int>(s.size()), CP_UTF8); }

// The conversion goes through wide text. An empty wide result returns at once rather than calling
// the second conversion.
std::string ansiToUtf8(const std::string& s) {
  std::wstring wide = ansiToWide(s);
  if (wide.empty()) return {};
  return wideToUtf8(wide);
}

std::string utf8ToAnsi(const std::string& s) {
  std::wstring wide = utf8ToWide(s);
  if (wide.empty()) return {};
  return wideToAnsi(wide);
}

// Each UTF-16 unit is written low byte first. A wchar_t of 0x10000 or more becomes a surrogate
// pair: U+1F600 gives 0xF600 after the subtraction, units 0xD83D and 0xDE00, bytes 3D D8 00 DE.
std::string wideToUtf16le(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t wc : wide) {
    char32_t c = static_cast<char32_t>(wc);
    // Values past the Unicode range become U+FFFD. Lone surrogates below 0x10000 pass through
    // unchanged.
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return out;
}

// An odd trailing byte is ignored. A high unit followed by a low unit stays two units when wchar_t
// is 2 bytes. Otherwise it is combined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::wstring utf16leToWide(const std::string& bytes) {
  std::wstring out;
  std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    // The check i + 1 < n guarantees that bytes 2i+2 and 2i+3 exist before the next unit is read.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char16_t v = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i + 2]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 3]) << 8));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        if constexpr (sizeof(wchar_t) == 2) {
          out += static_cast<wchar_t>(u);
          out += static_cast<wchar_t>(v);
        } else {
          out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        }
        // This skips the low unit already consumed.
        ++i;
        continue;
      }
    }
    // Any surrogate that did not form a pair, high or low, becomes U+FFFD.
    out += (u >= 0xD800 && u <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(u);
  }
  return out;
}

// ---- Base64 ----

std::string base64Encode(const unsigned char* bytes, std::size_t length) {
  std::string out;
  // A null pointer gives an empty string even when length is non-zero.
  if (bytes == nullptr) return out;
  // The reserve is exact: each 3 bytes become 4 characters, and a partial group is padded to 4, so
  // length 4 reserves 8.
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // A leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=". For "M" (0x4D), the indexes are 19 and 16, giving "TQ==".
  std::size_t rest = length - i;
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each alphabet character adds 6 bits, and every fourth character emits three bytes. Decoding
// stops at the first character outside the alphabet, so whitespace, line breaks and everything
// after padding are dropped.
std::string base64Decode(const std::string& text) {
  std::string out;
  std::uint32_t group = 0;
  int count = 0;
  for (char ch : text) {
    std::size_t pos = (ch == '\0') ? std::string::npos : kBase64Alphabet.find(ch);
    if (pos == std::string::npos) break;  // "=" or any other character ends the input
    group = (group << 6) | static_cast<std::uint32_t>(pos);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, and the top 8 form one byte: "TQ" gives group 0x4D0,
  // then 0x4D. Three characters hold 18 bits and give two bytes. A single leftover character
  // yields nothing.
  if (count == 2) {
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

// ---- MD5 (RFC 1321) ----

namespace {
// These are the per-step additive constants, and kMd5S below holds the per-step rotate amounts;
// transform indexes both by step i.
constexpr std::uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// Every amount in kMd5S lies between 4 and 23, so neither shift reaches 32.
inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

// The constructor calls this, and calling it again allows reuse after finalize.
void Md5::start() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bitCount_ = 0;
  finalized_ = false;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
}

// The block is read as sixteen little-endian words. The top byte is cast to uint32 so a byte of
// 0x80 or more shifted by 24 stays unsigned.
void Md5::transform(const unsigned char block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
           (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // There are four rounds of 16 steps, each with its own mixing function f and word order g. After
  // each step the registers rotate one place.
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
    else { f = c ^ (b | ~d); g = (7 * i) % 16; }
    std::uint32_t tmp = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kMd5T[i] + m[g], kMd5S[i]);
    a = tmp;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// index is the number of bytes already buffered. For example, with 10 buffered and count 100, 54
// bytes complete and transform the buffer. No further whole block fits, so the other 46 bytes are
// buffered.
void Md5::update(const void* bytes, std::size_t count) {
  if (finalized_ || bytes == nullptr) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::size_t index = static_cast<std::size_t>((bitCount_ / 8) % 64);
  bitCount_ += static_cast<std::uint64_t>(count) * 8;
  std::size_t room = 64 - index;
  std::size_t i = 0;
  if (count >= room) {
    std::memcpy(buffer_ + index, p, room);
    transform(buffer_);
    // Whole blocks are transformed straight from the input without copying.
    for (i = room; i + 64 <= count; i += 64) transform(p + i);
    index = 0;
  }
  std::memcpy(buffer_ + index, p + i, count - i);
}

void Md5::finalize() {
  if (finalized_) return;
  // The bit count is captured before padding, because update adds the padding to bitCount_.
  unsigned char bits[8];
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(bitCount_ >> (8 * i));
  std::size_t index = static_cast<std::size_t>((bitCount_ / 8) % 64);
  // The padding brings the length to 56 mod 64, leaving room for the 8 count bytes. At index 60
  // the padding is 60 bytes, so 120 plus 8 makes two whole blocks.
  std::size_t padLen = index < 56 ? 56 - index : 120 - index;
  static const unsigned char padding[64] = {0x80};
  update(padding, padLen);
  update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = static_cast<unsigned char>(state_[i] >> (8 * k));
  }
  // The flag is set only after the padding updates, because update ignores input once it is set.
  finalized_ = true;
}

std::string Md5::hexDigest() const {
  if (!finalized_) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest_) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Zero-length data returns 0 instead of a digest, and out keeps its old value.
int md5Hex(const void* data, long length, std::string& out) {
  if (data == nullptr || length <= 0) return 0;
  Md5 md5;
  md5.update(data, static_cast<std::size_t>(length));
  md5.finalize();
  out = md5.hexDigest();
  return 1;
}

// ---- string helpers ----

void removeSpaces(std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  s.swap(out);
}

// Only the space character is trimmed, and an empty or all-space string becomes empty.
template <typename S>
static void trimSpacesT(S& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == S::npos) {
    s.clear();
    return;
  }
  std::size_t e = s.find_last_not_of(' ');
  s = s.substr(b, e - b + 1);
}
void trimSpaces(std::wstring& s) { trimSpacesT(s); }
void trimSpaces(std::string& s) { trimSpacesT(s); }

// Only ASCII letters change.
void toLower(std::wstring& s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
}
void toLower(std::string& s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool endsWith(const std::wstring& s, const std::wstring& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every slash and backslash is removed, and the result is true when the stripped path is a leading
// part of the stripped prefix. Path "C:\a" and prefix "C:\a\b" give "C:a" and "C:ab", so the
// result is true.
bool pathStartsWith(const std::wstring& path, const std::wstring& prefix) {
  auto strip = [](const std::wstring& in) {
    std::wstring out;
    for (wchar_t c : in)
      if (c != L'\\' && c != L'/') out += c;
    return out;
  };
  std::wstring p = strip(path), q = strip(prefix);
  if (p.size() > q.size()) return false;
  return q.compare(0, p.size(), p) == 0;
}

// An empty input or delimiter gives no parts. Empty pieces are kept, so "a,,b" split on "," gives
// "a", "", "b", and a trailing delimiter adds a final empty part.
std::vector<std::wstring> split(const std::wstring& s, const std::wstring& delimiter) {
  std::vector<std::wstring> parts;
  if (s.empty() || delimiter.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(delimiter, start);
    std::wstring part = s.substr(start, pos == std::wstring::npos ? std::wstring::npos : pos - start);
    trimSpaces(part);
    parts.push_back(part);
    if (pos == std::wstring::npos) break;
    start = pos + delimiter.size();
  }
  return parts;
}

// Each part is cut at its first separator. The key is trimmed and lower-cased and the value
// trimmed, so " Port = 80 " gives "port" mapped to "80". A later duplicate key overwrites the
// earlier one.
std::map<std::wstring, std::wstring> parseKeyValues(const std::vector<std::wstring>& parts,
                                                    const std::wstring& separator) {
  std::map<std::wstring, std::wstring> map;
  for (const auto& part : parts) {
    std::size_t pos = part.find(separator);
    if (separator.empty() || pos == std::wstring::npos) continue;
    std::wstring key = part.substr(0, pos);
    trimSpaces(key);
    toLower(key);
    if (key.empty()) continue;
    std::wstring value = part.substr(pos + separator.size());
    trimSpaces(value);
    map[key] = value;
  }
  return map;
}

// On a miss the value is left unchanged. Keys from parseKeyValues are lower-case, so the key must
// be lower-case to match them.
bool lookup(const std::map<std::wstring, std::wstring>& map, const std::wstring& key, std::wstring& value) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  value = it->second;
  return true;
}

bool isAllDigits(const std::wstring& s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return false;
  return true;
}

}  // namespace utility
