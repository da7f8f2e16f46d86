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

}  // namespace utility
