#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/profile_string.h"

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

// Byte sequences of the Windows code pages and what Windows makes of them. The rows
// are chosen where the older standards (Shift_JIS, EUC-KR, Big5-HKSCS, GB18030, the
// composing Vietnamese and Hebrew converters) give another answer.
struct CodePageRow {
  unsigned codePage;
  std::string bytes;
  std::wstring wide;
  bool roundTrip;  // the wide text converts back to the same bytes
};

const CodePageRow kWindowsRows[] = {
    // 932: ASCII stays ASCII, the Microsoft forms of the JIS symbols, NEC and IBM rows.
    {932, "\x5C", L"\x005C", true},
    {932, "\x7E", L"\x007E", true},
    {932, "C:\\cv\\qrhost", L"C:\\cv\\qrhost", true},
    {932, "\x81\x5F", L"\xFF3C", true},
    {932, "\x81\x60", L"\xFF5E", true},
    {932, "\x81\x61", L"\x2225", true},
    {932, "\x81\x7C", L"\xFF0D", true},
    {932, "\x81\x91", L"\xFFE0", true},
    {932, "\x81\x92", L"\xFFE1", true},
    {932, "\x81\xCA", L"\xFFE2", true},
    {932, "\x87\x40", L"\x2460", true},
    {932, "\xFA\x40", L"\x2170", true},
    {932, "\xED\x40", L"\x7E8A", false},  // NEC-selected row; Windows writes the IBM code back
    {932, "\xB1", L"\xFF71", true},
    {932, "\x80", L"\x0080", true},
    {932, "\xA0", L"\xF8F0", true},
    {932, "\xFD\xFE\xFF", L"\xF8F1\xF8F2\xF8F3", true},
    // 936
    {936, "\x80", L"\x20AC", true},
    {936, "\xA1\xA1", L"\x3000", true},
    {936, "\xA1\xA4", L"\x00B7", true},
    {936, "\xA1\xAA", L"\x2014", true},
    {936, "\xA8\x44", L"\x2015", true},
    {936, "\x81\x40", L"\x4E02", true},
    {936, "\xD6\xD0\x5C", L"\x4E2D\\", true},
    // 949: the UHC rows beyond EUC-KR, and the euro sign.
    {949, "\xA1\xA1", L"\x3000", true},
    {949, "\x81\x41", L"\xAC02", true},
    {949, "\xC6\x52", L"\xD7A3", true},
    {949, "\xA2\xE6", L"\x20AC", true},
    {949, "\xB0\xA1\x5C", L"\xAC00\\", true},
    // 950
    {950, "\xA1\x40", L"\x3000", true},
    {950, "\xA1\x45", L"\x2027", true},
    {950, "\xA1\x4E", L"\xFE51", true},
    {950, "\xA1\xC3", L"\xFFE3", true},
    {950, "\xA1\xC5", L"\x02CD", true},
    {950, "\xA2\x40", L"\xFF3C", true},
    {950, "\xA2\xCC", L"\x5341", false},  // a duplicate of A451; Windows writes A451 back
    {950, "\xA3\xE1", L"\x20AC", true},
    {950, "\xF9\xF9", L"\x2550", false},  // a duplicate of A2A4, which Windows writes back
    {950, "\xA4\x40\x5C", L"\x4E00\\", true},
    // The single-byte pages: the bytes Windows keeps as C1 controls, and no composing.
    {1250, "\x80\x8A\x81", L"\x20AC\x0160\x0081", true},
    {1251, "\xC0\x88\x98", L"\x0410\x20AC\x0098", true},
    {1252, "\x80\x9F", L"\x20AC\x0178", true},
    {1252, "\x81\x8D\x8F\x90\x9D", L"\x0081\x008D\x008F\x0090\x009D", true},
    {1253, "\xA2\xC1", L"\x0386\x0391", true},
    {1254, "\xD0\xFD", L"\x011E\x0131", true},
    {1255, "\xE0", L"\x05D0", true},
    {1255, "\xE9\xC4", L"\x05D9\x05B4", true},  // yod and hiriq stay two characters
    {1256, "\xC7\x81", L"\x0627\x067E", true},
    {1257, "\xC0\xE0", L"\x0104\x0105", true},
    {1258, "a\xEC", L"a\x0301", true},  // base letter and combining accent stay apart
    {1258, "\xD2\xE1", L"\x0309\x00E1", true},
};

TEST(CodePages, WindowsTables) {
  for (const auto& row : kWindowsRows) {
    std::wstring wide = multiByteToWide(row.bytes.data(), static_cast<int>(row.bytes.size()), row.codePage);
    EXPECT_EQ(wide, row.wide) << row.codePage << " bytes " << testing::PrintToString(row.bytes);
    if (row.roundTrip) {
      std::string back = wideToMultiByte(row.wide.data(), static_cast<int>(row.wide.size()), row.codePage);
      EXPECT_EQ(back, row.bytes) << row.codePage << " back from " << testing::PrintToString(wideToUtf8(row.wide));
    }
  }
}

TEST(CodePages, MachineCodePage932KeepsBackslashAndTilde) {
  testing_support::TestMachine machine("[system]\ncodepage=932\n");
  EXPECT_EQ(wideToAnsi(L"Software\\cv\\qrhost"), "Software\\cv\\qrhost");
  EXPECT_EQ(ansiToWide("Software\\cv\\qrhost"), L"Software\\cv\\qrhost");
  EXPECT_EQ(ansiToWide("~user"), L"~user");
  // Japanese text with a path in it survives the round trip.
  std::wstring text = L"C:\\\x30C6\x30B9\x30C8\\\xFF5E";
  EXPECT_EQ(ansiToWide(wideToAnsi(text)), text);

  // The settings file is written through the narrow call with the path in the code
  // page, as the install step writes its "title" line.
  machine.writeFile(L"C:\\qr\\data\\data.ini", "[setting]\r\nadshow=0\r\n");
  std::string ansiIni = wideToAnsi(L"C:\\qr\\data\\data.ini");
  ASSERT_TRUE(WritePrivateProfileStringA("setting", "title", wideToAnsi(L"\x30B2\x30FC\x30E0").c_str(), ansiIni.c_str()));
  std::string content = machine.readFile(L"C:\\qr\\data\\data.ini");
  EXPECT_NE(content.find("title=" + wideToAnsi(L"\x30B2\x30FC\x30E0")), std::string::npos) << content;
  EXPECT_NE(content.find("adshow=0"), std::string::npos) << content;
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
