#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "utility/codec.h"

using namespace utility;

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"hello world", "aGVsbG8gd29ybGQ="}};
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
}

TEST(Base64, DecodeStopsAtFirstForeignCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {{"YWI=", "ab"},     {"YW JjZA", "a"}, {"YWJj", "abc"}, {"YQ", "a"},
               {"Y", ""},          {"", ""},         {"!!!!", ""},    {"YWJjZA==trailing", "abcd"},
               {"YWJj\nYWJj", "abc"}};
  for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::string part = all.substr(0, n);
    EXPECT_EQ(base64Decode(base64Encode(part)), part);
  }
}

TEST(Md5, KnownDigests) {
  struct Case {
    std::string in, hex;
  } cases[] = {{"abc", "900150983cd24fb0d6963f7d28e17f72"},
               {"a", "0cc175b9c0f1b6a831c399e269772661"},
               {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
               {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
               {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(md5Hex(c.in.data(), static_cast<long>(c.in.size()), out), 1);
    EXPECT_EQ(out, c.hex) << c.in;
  }
}

TEST(Md5, RejectsEmptyInputAndLeavesOutput) {
  std::string out = "unchanged";
  EXPECT_EQ(md5Hex("abc", 0, out), 0);
  EXPECT_EQ(md5Hex(nullptr, 3, out), 0);
  EXPECT_EQ(md5Hex("abc", -1, out), 0);
  EXPECT_EQ(out, "unchanged");
}

TEST(Md5, IncrementalUpdatesMatchOneShotAndIgnoreLateUpdates) {
  Md5 md5;
  EXPECT_EQ(md5.hexDigest(), "");
  std::string text(1000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) md5.update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
  md5.finalize();
  std::string oneShot;
  md5Hex(text.data(), static_cast<long>(text.size()), oneShot);
  EXPECT_EQ(md5.hexDigest(), oneShot);
  md5.update("more", 4);
  EXPECT_EQ(md5.hexDigest(), oneShot);
}

TEST(CodePages, Utf8AndWide) {
  EXPECT_EQ(utf8ToWide("\xE4\xB8\xAD"), std::wstring(1, L'\x4E2D'));
  EXPECT_EQ(wideToUtf8(L"\x4E2D\x6587"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(utf8ToWide("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));  // invalid byte replaced
  EXPECT_EQ(multiByteToWide(nullptr, 3, CP_UTF8), L"");
  EXPECT_EQ(multiByteToWide("abc", -1, CP_UTF8), L"");
  std::string withZero("a\0b", 3);
  EXPECT_EQ(utf8ToWide(withZero).size(), 3u);  // embedded zeros convert like any unit
}

TEST(CodePages, AnsiFollowsTheMachineCodePage) {
  testing_support::TestMachine machine;  // default code page 936
  std::string gbk = "\xD6\xD0\xCE\xC4";  // "中文" in GBK
  EXPECT_EQ(ansiToWide(gbk), L"\x4E2D\x6587");
  EXPECT_EQ(ansiToUtf8(gbk), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(wideToAnsi(L"\x4E2D\x6587"), gbk);
  EXPECT_EQ(wideToAnsi(L"a\x0E01" L"b"), "a?b");  // Thai letter has no GBK form
  EXPECT_EQ(ansiToUtf8(""), "");
}

TEST(CodePages, ProfileSelectsAnotherCodePage) {
  testing_support::TestMachine machine("[system]\ncodepage=1252\n");
  EXPECT_EQ(ansiToWide("\xE9"), L"\xE9");
  EXPECT_EQ(wideToAnsi(L"\x20AC"), "\x80");  // euro sign in Windows-1252
}

TEST(CodePages, Utf16LittleEndianRoundTrip) {
  std::wstring text = L"A\x4E2D\x1F600";
  std::string bytes = wideToUtf16le(text);
  EXPECT_EQ(bytes.size(), 8u);  // the emoji takes a surrogate pair
  EXPECT_EQ(utf16leToWide(bytes), text);
}

TEST(StringHelpers, Split) {
  struct Case {
    std::wstring in, delim;
    std::vector<std::wstring> out;
  } cases[] = {
      {L"a_b_c", L"_", {L"a", L"b", L"c"}},
      {L"a_b_", L"_", {L"a", L"b", L""}},
      {L" a _ b ", L"_", {L"a", L"b"}},
      {L"", L"_", {}},
      {L"abc", L"", {}},
      {L"abc", L"_", {L"abc"}},
      {L"__", L"_", {L"", L"", L""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.in, c.delim), c.out) << c.in;
}

TEST(StringHelpers, ParseKeyValues) {
  auto map = parseKeyValues({L"NAME = x ", L" ApkUrl = y", L"noequals", L" = empty", L"name=z"}, L"=");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map[L"name"], L"z");  // a later part replaces the earlier value
  EXPECT_EQ(map[L"apkurl"], L"y");
  std::wstring value = L"keep";
  EXPECT_FALSE(lookup(map, L"package", value));
  EXPECT_EQ(value, L"keep");
}

TEST(StringHelpers, TrimLowerEndsWithAndPathPrefix) {
  std::wstring s = L"  Ab C  ";
  trimSpaces(s);
  EXPECT_EQ(s, L"Ab C");
  toLower(s);
  EXPECT_EQ(s, L"ab c");
  std::string n = " a b ";
  removeSpaces(n);
  EXPECT_EQ(n, "ab");
  EXPECT_TRUE(endsWith(L"setup.exe", L".exe"));
  EXPECT_FALSE(endsWith(L"exe", L"setup.exe"));
  EXPECT_FALSE(endsWith(L"setup.EXE", L".exe"));
  EXPECT_TRUE(pathStartsWith(L"C:\\a\\b", L"C:/a/b/c"));
  EXPECT_FALSE(pathStartsWith(L"C:\\a\\c", L"C:\\a\\b"));
  EXPECT_TRUE(pathStartsWith(L"", L"anything"));
  EXPECT_TRUE(isAllDigits(L"0123"));
  EXPECT_FALSE(isAllDigits(L""));
  EXPECT_FALSE(isAllDigits(L"12a"));
}
