/*
 * Exercises the shell link encoder and decoder, resolveShortcutFromFile, save and load on byte
 * images made by encode, some of them edited by hand to break or extend them. Images are written
 * to Windows paths on a TestMachine. sampleLink gives every test the same fully filled link to
 * compare against.
 */
#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "utility/shell_link.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

using testing_support::LogRecorder;
using testing_support::TestMachine;
using utility::shelllink::ShellLink;
using utility::usystem::kEFail;
using utility::usystem::resolveShortcutFromFile;

namespace {

// Every text field and a non-zero icon index are set, and the arguments hold spaces and quotes, so
// a round trip that drops or mangles any one field is caught.
ShellLink sampleLink() {
  ShellLink link;
  link.targetPath = L"D:\\tessaro\\Corvane9\\qrhost.exe";
  link.workingFolder = L"D:\\tessaro\\Corvane9\\";
  link.arguments = L"package=a.b \"quoted\"";
  link.iconLocation = L"D:\\tessaro\\Corvane9\\q.ico";
  link.iconIndex = 3;
  link.description = L"a game";
  return link;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// 0x4C read as little-endian is 76, the header's own size, which is also the smallest image this
// test accepts.
TEST(ShellLinkFormat, EncodeDecodeRoundTrip) {
  TestMachine m;
  std::string bytes = utility::shelllink::encode(sampleLink());
  ASSERT_GE(bytes.size(), 76u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
  ShellLink back;
  ASSERT_TRUE(utility::shelllink::decode(bytes, back));
  ShellLink want = sampleLink();
  EXPECT_EQ(back.targetPath, want.targetPath);
  EXPECT_EQ(back.workingFolder, want.workingFolder);
  EXPECT_EQ(back.arguments, want.arguments);
  EXPECT_EQ(back.iconLocation, want.iconLocation);
  EXPECT_EQ(back.iconIndex, 3);
  EXPECT_EQ(back.description, want.description);
}

// Cuts at 60, 80 and 120 bytes and 10 bytes before the end must all fail, as must a full image
// whose leading header size is 0x4D instead of 0x4C.
TEST(ShellLinkFormat, DecodeRejectsBrokenBytes) {
  TestMachine m;
  std::string good = utility::shelllink::encode(sampleLink());
  ShellLink out;
  EXPECT_FALSE(utility::shelllink::decode("", out));
  EXPECT_FALSE(utility::shelllink::decode(good.substr(0, 60), out));
  for (std::size_t cut : {80u, 120u, static_cast<unsigned>(good.size() - 10)})
    EXPECT_FALSE(utility::shelllink::decode(good.substr(0, cut), out)) << cut;
  std::string wrongSize = good;
  wrongSize[0] = 0x4D;
  EXPECT_FALSE(utility::shelllink::decode(wrongSize, out));
}

// Names under five characters and extensions other than lnk fail with kEFail, not with the 87 a
// missing file gives, and target keeps its old value on every path.
TEST(ResolveShortcut, ExtensionAndLengthRules) {
  TestMachine m;
  std::wstring target = L"unchanged";
  EXPECT_EQ(resolveShortcutFromFile(L"a.lk", target), kEFail);
  EXPECT_EQ(resolveShortcutFromFile(L".lnk", target), kEFail);  // 4 characters
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\a.txt", target), kEFail);
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\noextension", target), kEFail);
  // Upper-case extension is accepted; the file is missing, so 87.
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\a.LNK", target), 87);
  EXPECT_EQ(target, L"unchanged");
}

// Each case overwrites the same file; the last cut ends at 76 + 0x24 + 0x11 + 10 = 139 bytes.
TEST(ResolveShortcut, BadFilesGive87) {
  TestMachine m;
  std::string good = utility::shelllink::encode(sampleLink());
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"wrong header size", std::string("\x4D\0\0\0", 4) + good.substr(4)},
      {"cut inside the header", good.substr(0, 40)},
      {"cut inside the base path", good.substr(0, 76 + 0x24 + 0x11 + 10)},
  };
  for (const auto& c : cases) {
    m.writeFile(L"C:\\bad.lnk", c.bytes);
    std::wstring target;
    EXPECT_EQ(resolveShortcutFromFile(L"C:\\bad.lnk", target), 87) << c.what;
  }
}

// The 22 inserted bytes are a little-endian length of 0x14 (20) followed by 20 filler bytes, right
// after the 76-byte header, and bit 0x01 of byte 20 announces them; both the resolver and decode
// must skip exactly that length to find the target and the arguments.
TEST(ResolveShortcut, SkipsTheTargetIdList) {
  TestMachine m;
  std::string bytes = utility::shelllink::encode(sampleLink());
  // Insert an identifier list of 20 bytes after the header and set its flag.
  std::string idList = std::string("\x14\x00", 2) + std::string(20, '\x7F');
  bytes.insert(76, idList);
  bytes[20] = static_cast<char>(bytes[20] | 0x01);
  m.writeFile(L"C:\\with_ids.lnk", bytes);
  std::wstring target;
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\with_ids.lnk", target), 0);
  EXPECT_EQ(target, L"D:\\tessaro\\Corvane9\\qrhost.exe");
  ShellLink decoded;
  ASSERT_TRUE(utility::shelllink::decode(bytes, decoded));
  EXPECT_EQ(decoded.arguments, sampleLink().arguments);
}

// 3 + 597 = 600 characters are refused, yet the call returns 0 with an emptied target and a log
// line; 515 characters plus the zero fit, so the limit lies between 516 and 601 bytes.
TEST(ResolveShortcut, BasePathLongerThanBufferLogsAndGivesEmptyTarget) {
  TestMachine m;
  ShellLink link = sampleLink();
  link.targetPath = L"C:\\" + std::wstring(597, L'a');  // 600 bytes in the ANSI code page
  m.writeFile(L"C:\\long.lnk", utility::shelllink::encode(link));
  LogRecorder log;
  std::wstring target = L"unchanged";
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\long.lnk", target), 0);
  EXPECT_EQ(target, L"");
  EXPECT_TRUE(log.contains(L"resolveShortcutFromFile buffer is too small"));

  link.targetPath = L"C:\\" + std::wstring(512, L'b');  // 515 bytes and the zero: fits
  m.writeFile(L"C:\\fits.lnk", utility::shelllink::encode(link));
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\fits.lnk", target), 0);
  EXPECT_EQ(target, link.targetPath);
}

// With an empty target path, resolving fails with 87 and leaves target untouched.
TEST(ResolveShortcut, LinkWithoutLinkInfoHasNoTarget) {
  TestMachine m;
  ShellLink link = sampleLink();
  link.targetPath.clear();
  m.writeFile(L"C:\\noinfo.lnk", utility::shelllink::encode(link));
  std::wstring target = L"unchanged";
  EXPECT_EQ(resolveShortcutFromFile(L"C:\\noinfo.lnk", target), 87);
  EXPECT_EQ(target, L"unchanged");
}

// save must write exactly what encode returns; description is cleared and is not compared after
// load.
TEST(ShellLinkFile, SavedAtAWindowsPathAndLoadedBack) {
  TestMachine m;
  ShellLink link = sampleLink();
  link.description.clear();
  ASSERT_TRUE(utility::shelllink::save(link, L"C:\\users\\game.lnk"));
  EXPECT_EQ(m.readFile(L"C:\\users\\game.lnk"), utility::shelllink::encode(link));
  ShellLink back;
  ASSERT_TRUE(utility::shelllink::load(L"C:\\users\\game.lnk", back));
  EXPECT_EQ(back.targetPath, link.targetPath);
  EXPECT_EQ(back.arguments, link.arguments);
  EXPECT_EQ(back.workingFolder, link.workingFolder);
  EXPECT_EQ(back.iconLocation, link.iconLocation);
  EXPECT_EQ(back.iconIndex, link.iconIndex);

  // A missing file and bytes that are no link fail with the last error set.
  EXPECT_FALSE(utility::shelllink::load(L"C:\\users\\absent.lnk", back));
  EXPECT_EQ(utility::GetLastError(), 2u);
  m.writeFile(L"C:\\users\\junk.lnk", "not a link");
  EXPECT_FALSE(utility::shelllink::load(L"C:\\users\\junk.lnk", back));
  EXPECT_EQ(utility::GetLastError(), 13u);
}
