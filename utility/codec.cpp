#include "utility/codec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "utility/machine.h"

namespace utility {

namespace {

const std::string kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Strict UTF-8 decoding; each invalid byte becomes U+FFFD.
std::wstring decodeUtf8(const unsigned char* s, std::size_t n) {
  std::wstring out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0, min = 0;
    if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; min = 0x10000; }
    else { out += L'\xFFFD'; ++i; continue; }
    bool ok = true;
    for (int k = 1; ok && k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

// glibc's converters named after the Windows code pages follow the Windows tables
// (SHIFT_JIS, EUC-KR or BIG5-HKSCS would not: "\" is "¥" in Shift_JIS).
std::string iconvName(unsigned codePage) {
  switch (codePage) {
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return "CP" + std::to_string(codePage);
  }
}

unsigned resolveCodePage(unsigned codePage) {
  return codePage == CP_ACP ? machine::ansiCodePage() : codePage;
}

struct ByteMapping {
  unsigned char byte;
  char32_t character;
};

// Single bytes that Windows maps and glibc leaves undefined. In the DBCS code page 932
// these are the lone bytes Windows keeps; the single-byte pages get their undefined
// 0x80-0x9F bytes as the C1 control characters (added when the table is built).
const std::vector<ByteMapping>& windowsExtraBytes(unsigned codePage) {
  static const std::vector<ByteMapping> none;
  static const std::vector<ByteMapping> cp932 = {
      {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
  return codePage == 932 ? cp932 : none;
}

bool isWindowsAnsiSingleByte(unsigned codePage) { return codePage >= 1250 && codePage <= 1258; }

// A single-byte code page as a table, built once from the converter one byte at a
// time: Windows converts byte by byte, while glibc's CP1255 and CP1258 would join a
// letter and its accent into one character.
struct SingleByteTable {
  char32_t toWide[256];
  bool defined[256];
  std::unordered_map<char32_t, unsigned char> toByte;
};

// Null for a code page that is not single-byte (or has no converter).
std::shared_ptr<const SingleByteTable> singleByteTable(unsigned codePage) {
  static std::mutex mutex;
  static std::map<unsigned, std::shared_ptr<const SingleByteTable>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = cache.find(codePage);
  if (found != cache.end()) return found->second;

  std::shared_ptr<SingleByteTable> table;
  iconv_t cd = iconv_open("UTF-32LE", iconvName(codePage).c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    table = std::make_shared<SingleByteTable>();
    for (int b = 0; b < 256 && table; ++b) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char in = static_cast<char>(b);
      char* src = &in;
      std::size_t left = 1;
      char out[16];
      char* dst = out;
      std::size_t room = sizeof out;
      std::size_t r = iconv(cd, &src, &left, &dst, &room);
      if (r == static_cast<std::size_t>(-1) && errno == EINVAL) {
        table.reset();  // a lead byte: this is a multi-byte code page
        break;
      }
      if (r != static_cast<std::size_t>(-1)) iconv(cd, nullptr, nullptr, &dst, &room);  // letters kept back
      std::size_t produced = static_cast<std::size_t>(dst - out);
      table->defined[b] = r != static_cast<std::size_t>(-1) && produced == 4;
      table->toWide[b] = 0xFFFD;
      if (table->defined[b]) {
        table->toWide[b] = static_cast<char32_t>(static_cast<unsigned char>(out[0]) |
                                                 (static_cast<unsigned char>(out[1]) << 8) |
                                                 (static_cast<unsigned char>(out[2]) << 16) |
                                                 (static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24));
      } else if (isWindowsAnsiSingleByte(codePage) && b >= 0x80 && b <= 0x9F) {
        table->defined[b] = true;
        table->toWide[b] = static_cast<char32_t>(b);
      }
    }
    iconv_close(cd);
    if (table) {
      for (int b = 255; b >= 0; --b)  // the lowest byte wins for a character listed twice
        if (table->defined[b]) table->toByte[table->toWide[b]] = static_cast<unsigned char>(b);
    }
  }
  cache[codePage] = table;
  return table;
}

// Runs iconv over the whole input, replacing what cannot be converted. A byte that
// Windows maps on its own (extras) is taken from that list instead.
std::string runIconv(const std::string& to, const std::string& from, const char* in,
                     std::size_t inBytes, const std::string& replacement, std::size_t skipUnit,
                     const std::vector<ByteMapping>& extras = {}) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  char buffer[4096];
  char* src = const_cast<char*>(in);
  std::size_t left = inBytes;
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    std::size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, dst - buffer);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one input unit is replaced and the rest goes on.
      unsigned char first = static_cast<unsigned char>(*src);
      auto extra = std::find_if(extras.begin(), extras.end(), [first](const ByteMapping& m) { return m.byte == first; });
      if (extra != extras.end()) appendUtf8(out, extra->character);
      else out += replacement;
      std::size_t skip = left < skipUnit ? left : skipUnit;
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buffer, dst - buffer);
  iconv_close(cd);
  return out;
}

}  // namespace

bool codePageAvailable(unsigned codePage) {
  if (codePage == CP_UTF8) return true;
  if (codePage == CP_ACP) return false;
  iconv_t cd = iconv_open("UTF-8", iconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

std::wstring multiByteToWide(const char* bytes, int length, unsigned codePage) {
  if (bytes == nullptr || length <= 0) return {};
  codePage = resolveCodePage(codePage);
  if (codePage == CP_UTF8) {
    return decodeUtf8(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(length));
  }
  if (auto table = singleByteTable(codePage)) {
    std::wstring out;
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) out += static_cast<wchar_t>(table->toWide[static_cast<unsigned char>(bytes[i])]);
    return out;
  }
  std::string utf8 = runIconv("UTF-8", iconvName(codePage), bytes, static_cast<std::size_t>(length),
                              "\xEF\xBF\xBD", 1, windowsExtraBytes(codePage));
  return decodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
}

std::string wideToMultiByte(const wchar_t* chars, int length, unsigned codePage) {
  if (chars == nullptr || length <= 0) return {};
  codePage = resolveCodePage(codePage);
  if (codePage == CP_UTF8) {
    std::string utf8;
    utf8.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) appendUtf8(utf8, static_cast<char32_t>(chars[i]));
    return utf8;
  }
  if (auto table = singleByteTable(codePage)) {
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
      auto it = table->toByte.find(static_cast<char32_t>(chars[i]));
      out += it != table->toByte.end() ? static_cast<char>(it->second) : '?';
    }
    return out;
  }
  // One character at a time through iconv, so that an unmappable one becomes '?'.
  const std::vector<ByteMapping>& extras = windowsExtraBytes(codePage);
  iconv_t cd = iconv_open(iconvName(codePage).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  for (int i = 0; i < length; ++i) {
    char32_t c = static_cast<char32_t>(chars[i]);
    auto extra = std::find_if(extras.begin(), extras.end(), [c](const ByteMapping& m) { return m.character == c; });
    if (extra != extras.end()) {
      out += static_cast<char>(extra->byte);
      continue;
    }
    std::string utf8;
    appendUtf8(utf8, c);
    char buffer[16];
    char* src = utf8.data();
    std::size_t left = utf8.size();
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1)) {
      out += '?';
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buffer, dst - buffer);
    }
  }
  iconv_close(cd);
  return out;
}

std::wstring ansiToWide(const std::string& s) { return multiByteToWide(s.data(), static_cast<int>(s.size()), CP_ACP); }
std::wstring utf8ToWide(const std::string& s) { return multiByteToWide(s.data(), static_cast<int>(s.size()), CP_UTF8); }
std::string wideToAnsi(const std::wstring& s) { return wideToMultiByte(s.data(), static_cast<int>(s.size()), CP_ACP); }
std::string wideToUtf8(const std::wstring& s) { return wideToMultiByte(s.data(), static_cast<int>(s.size()), CP_UTF8); }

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

std::string wideToUtf16le(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size() * 2);
  auto put = [&out](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (wchar_t wc : wide) {
    char32_t c = static_cast<char32_t>(wc);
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

std::wstring utf16leToWide(const std::string& bytes) {
  std::wstring out;
  std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char16_t v = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i + 2]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 3]) << 8));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    out += (u >= 0xD800 && u <= 0xDFFF) ? L'\xFFFD' : static_cast<wchar_t>(u);
  }
  return out;
}

// ---- Base64 ----

std::string base64Encode(const unsigned char* bytes, std::size_t length) {
  std::string out;
  if (bytes == nullptr) return out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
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
inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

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

void Md5::transform(const unsigned char block[64]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
           (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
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
    for (i = room; i + 64 <= count; i += 64) transform(p + i);
    index = 0;
  }
  std::memcpy(buffer_ + index, p + i, count - i);
}

void Md5::finalize() {
  if (finalized_) return;
  unsigned char bits[8];
  for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(bitCount_ >> (8 * i));
  std::size_t index = static_cast<std::size_t>((bitCount_ / 8) % 64);
  std::size_t padLen = index < 56 ? 56 - index : 120 - index;
  static const unsigned char padding[64] = {0x80};
  update(padding, padLen);
  update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) digest_[i * 4 + k] = static_cast<unsigned char>(state_[i] >> (8 * k));
  }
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
