#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <thread>

#include "support/test_machine.h"
#include "utility/registry.h"

using namespace utility;
using namespace utility::reg;
using testing_support::TestMachine;

TEST(Registry, CreateWriteReadWide) {
  TestMachine m;
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", &key), 0);
  std::wstring value = L"D:\\tessaro\\Corvane9\\";
  ASSERT_EQ(RegSetValueExW(key, L"InstallDir", REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)), 0);
  wchar_t buffer[1024] = {};
  DWORD size = 2048, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"installdir", &type, buffer, &size), 0);  // names ignore case
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::wstring(buffer), value);
  EXPECT_EQ(size, (value.size() + 1) * 2);
  RegCloseKey(key);
  std::wstring read;
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"SOFTWARE\\TESSARO\\corvane9", L"InstallDir", read));
  EXPECT_EQ(read, value);
  EXPECT_FALSE(readString(HKEY_LOCAL_MACHINE, L"Software\\tessaro\\Corvane9", L"InstallDir", read));
}

TEST(Registry, OpenMissingKeyFailsAndCreateMakesParents) {
  TestMachine m;
  HKEY key = 0;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\nothing", KEY_READ, &key), 2);
  EXPECT_EQ(GetLastError(), 2u);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\a\\b\\c", KEY_READ | KEY_SET_VALUE, &key), 0);
  RegCloseKey(key);
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\a"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\a\\b\\c"));
}

TEST(Registry, AnsiCallsUseTheCodePage) {
  TestMachine m;  // code page 936
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\x", KEY_ALL_ACCESS, &key), 0);
  std::string gbk = "\xD6\xD0\xCE\xC4";
  ASSERT_EQ(RegSetValueExA(key, "name", REG_SZ, gbk.c_str(), static_cast<DWORD>(gbk.size() + 1)), 0);
  wchar_t wide[16] = {};
  DWORD size = sizeof(wchar_t) * 8, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"name", &type, wide, &size), 0);
  EXPECT_EQ(std::wstring(wide), L"\x4E2D\x6587");
  char narrow[16] = {};
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "name", &type, narrow, &size), 0);
  EXPECT_EQ(std::string(narrow), gbk);
  EXPECT_EQ(size, 5u);
  RegCloseKey(key);
}

TEST(Registry, SmallBufferGivesMoreDataAndSizeQuery) {
  TestMachine m;
  writeString(HKEY_CURRENT_USER, L"Software\\x", L"v", std::wstring(600, L'a'));
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\x", KEY_READ, &key), 0);
  char buffer[1024] = "untouched";
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 601u);
  size = 100;
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, buffer, &size), 234);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(RegQueryValueExA(key, "missing", nullptr, buffer, &size), 2);
  RegCloseKey(key);
}

TEST(Registry, ReadOnlyKeyRefusesWritesAndDeleteValue) {
  TestMachine m;
  writeString(HKEY_CURRENT_USER, L"Software\\Run", L"RiVevo", L"x");
  HKEY key = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Run", KEY_READ, &key), 0);
  EXPECT_EQ(RegSetValueExW(key, L"y", REG_SZ, L"z", 4), 5);
  EXPECT_EQ(RegDeleteValueW(key, L"RiVevo"), 5);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Run", &key), 0);
  EXPECT_EQ(RegDeleteValueW(key, L"rivevo"), 0);
  EXPECT_EQ(RegDeleteValueW(key, L"RiVevo"), 2);
  RegCloseKey(key);
  EXPECT_EQ(RegCloseKey(key), 6);  // already closed
}

TEST(Registry, DwordValues) {
  TestMachine m;
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\t", &key), 0);
  DWORD in = 0xDEADBEEF, out = 0, size = sizeof out, type = 0;
  ASSERT_EQ(RegSetValueExW(key, L"n", REG_DWORD, &in, sizeof in), 0);
  ASSERT_EQ(RegQueryValueExW(key, L"n", &type, &out, &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(out, in);
  RegCloseKey(key);
}

// Another process holds a write transaction open for a while; the installer's
// write waits for it instead of failing, and both writes survive.
TEST(Registry, SecondProcessWritingAtTheSameTime) {
  TestMachine m;
  writeString(HKEY_CURRENT_USER, L"Software\\shared", L"first", L"1");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open((m.root() + "/registry.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::usleep(1500 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(writeString(HKEY_CURRENT_USER, L"Software\\shared", L"second", L"2"));
  int status = 0;
  ::waitpid(child, &status, 0);
  std::wstring v;
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\shared", L"first", v));
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\shared", L"second", v));
  EXPECT_EQ(v, L"2");
}

TEST(Registry, ThreadsWriteConcurrently) {
  TestMachine m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        writeString(HKEY_CURRENT_USER, L"Software\\t" + std::to_wstring(t), L"v" + std::to_wstring(i), L"x");
    });
  }
  for (auto& th : threads) th.join();
  std::wstring v;
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\t" + std::to_wstring(t), L"v24", v));
}
