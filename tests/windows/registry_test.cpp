// The registry calls of utility/registry on advapi32, under Wine: what they write is
// read back with the system's own calls and the other way round, in the prefix's registry.
#include "utility/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace reg = utility::reg;
using Dword = utility::DWORD;  // the header's DWORD; the system's is another type of the same width

// A key of its own per test under HKCU, removed with everything below it afterwards.
class WindowsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\CorvaneTests\\Registry-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void TearDown() override {
    if (key_ != 0) reg::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }

  reg::HKEY create() {
    EXPECT_EQ(reg::RegCreateKeyW(reg::HKEY(0x80000001u), path_.c_str(), &key_), 0);
    EXPECT_NE(key_, 0u);
    return key_;
  }

  // The value as the system returns it.
  struct Raw {
    LONG rc = -1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
  };
  Raw rawQuery(const std::wstring& name, const std::wstring& subKey = L"") {
    Raw raw;
    ::HKEY key = nullptr;
    std::wstring full = subKey.empty() ? path_ : path_ + L"\\" + subKey;
    raw.rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key);
    if (raw.rc != ERROR_SUCCESS) return raw;
    DWORD size = 0;
    raw.rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &raw.type, nullptr, &size);
    if (raw.rc == ERROR_SUCCESS) {
      raw.bytes.resize(size);
      raw.rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &raw.type, raw.bytes.data(), &size);
      raw.bytes.resize(size);
    }
    ::RegCloseKey(key);
    return raw;
  }
  void rawSet(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    ::HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  static std::vector<BYTE> bytesOf(const void* p, std::size_t n) {
    auto b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
  }

  std::wstring path_;
  reg::HKEY key_ = 0;
  static inline int counter_ = 0;
};

// Non-ASCII letters, one outside the Basic Multilingual Plane (a surrogate pair).
const std::wstring kChinese = L"\u5b89\u88c5\u76ee\u5f55 D:\\\u6e38\u620f \U0001F3AE";

TEST_F(WindowsRegistry, ValuesWrittenThroughTheCallsAreWhatTheSystemReads) {
  reg::HKEY key = create();

  const std::wstring sz = kChinese;
  ASSERT_EQ(reg::RegSetValueExW(key, L"InstallDir", REG_SZ, sz.c_str(), Dword((sz.size() + 1) * 2)), 0);
  const Dword number = 0xC0FFEE01u;
  ASSERT_EQ(reg::RegSetValueExW(key, L"Count", REG_DWORD, &number, sizeof number), 0);
  const wchar_t multi[] = L"first\0\u7b2c\u4e8c\0third \U0001F3AE\0";  // the literal adds the final zero
  ASSERT_EQ(reg::RegSetValueExW(key, L"List", REG_MULTI_SZ, multi, sizeof multi), 0);

  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {L"InstallDir", REG_SZ, bytesOf(sz.c_str(), (sz.size() + 1) * 2)},
      {L"Count", REG_DWORD, {0x01, 0xEE, 0xFF, 0xC0}},
      {L"List", REG_MULTI_SZ, bytesOf(multi, sizeof multi)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
    Raw raw = rawQuery(c.name);
    ASSERT_EQ(raw.rc, ERROR_SUCCESS);
    EXPECT_EQ(raw.type, c.type);
    EXPECT_EQ(raw.bytes, c.bytes);

    // And back through the calls: the same type, size and bytes.
    Dword type = 0, size = 0;
    ASSERT_EQ(reg::RegQueryValueExW(key, c.name, &type, nullptr, &size), 0);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.bytes.size());
    std::vector<BYTE> back(size);
    ASSERT_EQ(reg::RegQueryValueExW(key, c.name, &type, back.data(), &size), 0);
    EXPECT_EQ(back, c.bytes);
  }

  std::wstring text;
  ASSERT_TRUE(reg::readString(reg::HKEY(0x80000001u), path_, L"InstallDir", text));
  EXPECT_EQ(text, sz);
  EXPECT_FALSE(reg::readString(reg::HKEY(0x80000001u), path_, L"Count", text)) << "a DWORD is not a string";
}

TEST_F(WindowsRegistry, NamesCompareWithoutCaseForEveryLetter) {
  ASSERT_TRUE(reg::writeString(reg::HKEY(0x80000001u), path_ + L"\\Sub\u00c4pfel", L"Stra\u00dfe-\u00c4pfel", L"1"));
  // The system finds the key and the value under other cases of the same letters.
  Raw raw = rawQuery(L"STRA\u00dfE-\u00e4PFEL", L"SUB\u00e4PFEL");
  ASSERT_EQ(raw.rc, ERROR_SUCCESS);
  EXPECT_EQ(raw.bytes, bytesOf(L"1", 4));
  // So do the calls, for a value the system wrote.
  const wchar_t two[] = L"2";
  rawSet(L"Gr\u00d6\u00dfe", REG_SZ, two, sizeof two);
  std::wstring text;
  EXPECT_TRUE(reg::readString(reg::HKEY(0x80000001u), path_, L"gR\u00f6\u00dfE", text));
  EXPECT_EQ(text, L"2");
  EXPECT_TRUE(reg::keyExists(reg::HKEY(0x80000001u), path_ + L"\\sub\u00e4PFEL"));
  EXPECT_FALSE(reg::keyExists(reg::HKEY(0x80000001u), path_ + L"\\sub\u00e4PFELx"));
}

TEST_F(WindowsRegistry, AnsiCallsUseTheSystemCodePage) {
  reg::HKEY key = 0;
  ASSERT_EQ(reg::RegCreateKeyExA(reg::HKEY(0x80000001u), std::string(path_.begin(), path_.end()).c_str(),
                                 KEY_READ | KEY_SET_VALUE, &key), 0);
  const char ascii[] = "C:\\Games\\Corvane";
  ASSERT_EQ(reg::RegSetValueExA(key, "Folder", REG_SZ, ascii, sizeof ascii), 0);
  Raw raw = rawQuery(L"Folder");
  ASSERT_EQ(raw.rc, ERROR_SUCCESS);
  EXPECT_EQ(raw.bytes, bytesOf(L"C:\\Games\\Corvane", sizeof(L"C:\\Games\\Corvane")));

  // A wide value read through the A call comes in the ANSI code page, as the system converts it.
  const std::wstring wide = L"caf\u00e9 \u00c4";
  rawSet(L"Wide", REG_SZ, wide.c_str(), DWORD((wide.size() + 1) * 2));
  char expected[64] = {};
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, expected, sizeof expected, nullptr, nullptr);
  ASSERT_GT(n, 0);
  char buffer[64] = {};
  Dword type = 0, size = sizeof buffer;
  ASSERT_EQ(reg::RegQueryValueExA(key, "WIDE", &type, buffer, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, Dword(n));
  EXPECT_STREQ(buffer, expected);

  ASSERT_EQ(reg::RegDeleteValueA(key, "folder"), 0);
  EXPECT_EQ(rawQuery(L"Folder").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::RegCloseKey(key), 0);
}

TEST_F(WindowsRegistry, AbsentValuesSmallBuffersAndDeletion) {
  reg::HKEY key = create();
  Dword type = 0, size = 0;
  EXPECT_EQ(reg::RegQueryValueExW(key, L"Missing", &type, nullptr, &size), 2);
  EXPECT_EQ(utility::GetLastError(), 2u);

  reg::HKEY absent = 0;
  EXPECT_EQ(reg::RegOpenKeyExW(reg::HKEY(0x80000001u), (path_ + L"\\Nope").c_str(), KEY_READ, &absent), 2);
  EXPECT_EQ(absent, 0u);

  const std::wstring text = L"twelve chars";
  ASSERT_EQ(reg::RegSetValueExW(key, L"Text", REG_SZ, text.c_str(), Dword((text.size() + 1) * 2)), 0);
  wchar_t small[4] = {};
  size = sizeof small;
  EXPECT_EQ(reg::RegQueryValueExW(key, L"Text", &type, small, &size), 234);
  EXPECT_EQ(size, (text.size() + 1) * 2) << "the size needed is reported";

  ASSERT_EQ(reg::RegDeleteValueW(key, L"TEXT"), 0);
  EXPECT_EQ(rawQuery(L"Text").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::RegDeleteValueW(key, L"Text"), 2);
}

// Another program may store a string without its terminating zero (the size it passes
// leaves it out); the calls still hand back a terminated string, counted in the size.
// Windows returns such data as stored; Wine adds the zero itself, so under Wine this
// checks the promise, not the mending.
TEST_F(WindowsRegistry, StringsStoredWithoutTheirZeroComeBackTerminated) {
  const wchar_t text[] = {L'a', L'b', L'c'};
  rawSet(L"Bare", REG_SZ, text, sizeof text);

  reg::HKEY key = create();
  Dword type = 0, size = 0;
  ASSERT_EQ(reg::RegQueryValueExW(key, L"Bare", &type, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  wchar_t exact[4];
  std::memset(exact, 0x55, sizeof exact);
  size = 6;  // room for the stored units but not for the zero
  EXPECT_EQ(reg::RegQueryValueExW(key, L"Bare", &type, exact, &size), 234);
  size = sizeof exact;
  ASSERT_EQ(reg::RegQueryValueExW(key, L"Bare", &type, exact, &size), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::wstring(exact, 4), std::wstring(L"abc", 4));

  char narrow[4];
  std::memset(narrow, 0x55, sizeof narrow);
  size = sizeof narrow;
  ASSERT_EQ(reg::RegQueryValueExA(key, "Bare", &type, narrow, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(narrow, "abc");
}

}  // namespace
