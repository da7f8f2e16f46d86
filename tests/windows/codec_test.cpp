// Text conversions on Windows, where std::wstring holds UTF-16 units: the code page
// is the one the system reports, and characters outside the Basic Multilingual Plane
// stay surrogate pairs through every conversion.
#include "utility/codec.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const std::wstring kGamepad = L"\U0001F3AE";  // one character, two UTF-16 units here

std::wstring systemToWide(const std::string& bytes, UINT codePage) {
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data(), n);
  return out;
}

TEST(WindowsCodec, AnsiIsTheSystemCodePage) {
  const UINT acp = GetACP();
  // Text of the page's upper half, as the system reads it, and back.
  std::string upper;
  for (int b = 0xA0; b <= 0xFF; ++b) upper += char(b);
  std::wstring expected = systemToWide(upper, acp);
  EXPECT_EQ(utility::ansiToWide(upper), expected) << "code page " << acp;
  EXPECT_EQ(utility::multiByteToWide(upper.data(), int(upper.size()), CP_ACP), expected);

  const std::wstring text = L"Corvane \u00e9\u00c4 \u5b89\u88c5";
  char buffer[64] = {};
  int n = WideCharToMultiByte(acp, 0, text.c_str(), int(text.size()), buffer, sizeof buffer, "?", nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(utility::wideToAnsi(text), std::string(buffer, n));
  EXPECT_TRUE(utility::codePageAvailable(acp));
  EXPECT_TRUE(utility::codePageAvailable(936));
}

TEST(WindowsCodec, NamedCodePagesFollowTheSystemTables) {
  struct Case {
    unsigned codePage;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {936, "\xb0\xb2\xd7\xb0", L"\u5b89\u88c5"},
      {932, "\x5c\x83\x51\x81\x5b\x83\x80", L"\\\u30b2\u30fc\u30e0"},  // "\" stays a backslash
      {1252, "caf\xe9 \x80", L"caf\u00e9 \u20ac"},
      {65001, "\xf0\x9f\x8e\xae x", kGamepad + L" x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(utility::multiByteToWide(c.bytes.data(), int(c.bytes.size()), c.codePage), c.wide);
    EXPECT_EQ(utility::wideToMultiByte(c.wide.data(), int(c.wide.size()), c.codePage), c.bytes);
  }
  // What a code page cannot hold becomes '?'.
  EXPECT_EQ(utility::wideToMultiByte(L"a\u5b89b", 3, 1252), "a?b");
  EXPECT_EQ(utility::multiByteToWide(nullptr, 3, 1252), L"");
  EXPECT_EQ(utility::wideToMultiByte(L"x", -1, 1252), "");
}

TEST(WindowsCodec, SurrogatePairsSurviveEveryConversion) {
  ASSERT_EQ(kGamepad.size(), 2u);
  const std::wstring text = L"a" + kGamepad + L"\u00e9";
  EXPECT_EQ(utility::wideToUtf8(text), "a\xf0\x9f\x8e\xae\xc3\xa9");
  EXPECT_EQ(utility::utf8ToWide("a\xf0\x9f\x8e\xae\xc3\xa9"), text);

  const std::string le = utility::wideToUtf16le(text);
  EXPECT_EQ(le, std::string("a\0\x3c\xd8\xae\xdf\xe9\0", 8));
  EXPECT_EQ(utility::utf16leToWide(le), text);

  // A lone surrogate is no character: U+FFFD, as on Linux.
  EXPECT_EQ(utility::utf16leToWide(std::string("\x3c\xd8x\0", 4)), L"\xFFFDx");
  // Invalid UTF-8 gives U+FFFD.
  EXPECT_EQ(utility::utf8ToWide("a\xff" "b"), L"a\xFFFD" L"b");
}

}  // namespace
