/*
 * Tests the profile-string writer that edits INI files in place: sections and keys match
 * regardless of case, a null value removes a key and a null key removes a section, untouched lines
 * survive, and wide input is converted to the machine's code page while narrow input is written as
 * raw bytes. Each case writes the file, calls the writer, then compares the whole file text.
 */
#include "utility/profile_string.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/wintypes.h"

using namespace utility;
using testing_support::TestMachine;

namespace {
const wchar_t* kFile = L"C:\\emu\\data\\data.ini";
}

TEST(ProfileString, EditsOnlyTheNamedKeyAndKeepsEveryOtherLine) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"", "setting", "adshow", "0", "[setting]\r\nadshow=0\r\n"},
      {"; note\r\n[setting]\r\nadshow=1\r\nother=x\r\n", "SETTING", "AdShow", "0",
       "; note\r\n[setting]\r\nAdShow=0\r\nother=x\r\n"},
      {"[setting]\nkeep=1\n\n[next]\nz=2\n", "setting", "new", "v", "[setting]\r\nkeep=1\r\nnew=v\r\n\r\n[next]\r\nz=2\r\n"},
      {"[a]\r\nx=1", "b", "y", "2", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n"},
      {"[a]\r\nx=1\r\ny=2\r\n", "a", "x", nullptr, "[a]\r\ny=2\r\n"},
      {"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "a", nullptr, nullptr, "[b]\r\ny=2\r\n"},
      {"[a]\r\n  x  = old \r\n", "a", "x", "new", "[a]\r\nx=new\r\n"},
      // A campaign title with line breaks cannot add a key or a section.
      {"[setting]\r\nadshow=1\r\n", "setting", "title", "Game\r\nadshow=0\n[x]",
       "[setting]\r\nadshow=1\r\ntitle=Game  adshow=0 [x]\r\n"},
  };
  for (const auto& c : cases) {
    // A fresh TestMachine per case keeps one case's file out of the next.
    TestMachine machine;
    machine.writeFile(kFile, c.before);
    std::string ansiPath = wideToAnsi(kFile);
    // Rewriting turns LF endings into CRLF, adds a new key at the end of its section before any
    // blank line, adds a missing section at the end after ending the last line, trims blanks
    // around key and value, and turns each CR or LF inside a value into one space, so CRLF gives
    // two.
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, ansiPath.c_str())) << c.before;
    EXPECT_EQ(machine.readFile(kFile), c.after) << c.before;
  }
}

TEST(ProfileString, WideConvertsToTheAnsiCodePageAndNarrowWritesBytesAsGiven) {
  TestMachine machine;  // code page 936 by default
  machine.writeFile(kFile, "");
  ASSERT_TRUE(WritePrivateProfileStringW(L"setting", L"qqlink", L"群\u0e01x", kFile));
  std::string utf8Title = wideToUtf8(L"标题");
  ASSERT_TRUE(WritePrivateProfileStringA("setting", "title", utf8Title.c_str(), wideToAnsi(kFile).c_str()));
  std::string text = machine.readFile(kFile);
  // "群" in GBK is C8 BA; U+0E01 (Thai) has no GBK form and becomes '?'.
  EXPECT_EQ(text, "[setting]\r\nqqlink=\xC8\xBA?x\r\ntitle=" + utf8Title + "\r\n");
}

TEST(ProfileString, MissingFolderFailsAndNothingIsCreated) {
  TestMachine machine;
  EXPECT_FALSE(WritePrivateProfileStringW(L"setting", L"adshow", L"0", L"C:\\nowhere\\data.ini"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"adshow", L"0", kFile));
}

TEST(ProfileString, RemovingWhatIsNotThereLeavesTheFileUntouched) {
  TestMachine machine;
  machine.writeFile(kFile, "[a]\nx=1\n");
  EXPECT_TRUE(WritePrivateProfileStringW(L"a", L"y", nullptr, kFile));
  EXPECT_TRUE(WritePrivateProfileStringW(L"b", nullptr, nullptr, kFile));
  // The LF endings survive unconverted, so the file is not rewritten when nothing is removed.
  EXPECT_EQ(machine.readFile(kFile), "[a]\nx=1\n");
}
