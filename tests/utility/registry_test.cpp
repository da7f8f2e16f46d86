/*
 * Tests the registry layer kept in a SQLite file, registry.db, under the test machine's root. The
 * Win32-style calls and the readString, writeString and keyExists helpers share that store, so a
 * value written one way is read another; names match without regard to case, narrow calls convert
 * through the code page, and buffers that are too small report the size needed. Later tests open
 * the database directly to hold a lock from a second process, plant tables in an earlier layout
 * and inspect the stored bytes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/registry.h"

using namespace utility;
using namespace utility::reg;
using testing_support::TestMachine;

TEST(Registry, CreateWriteReadWide) {
  TestMachine m;
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", &key), 0);
  std::wstring value = L"D:\\tessaro\\Corvane9\\";
  // The size in bytes counts the terminating zero: 20 characters give (20 + 1) * 2 = 42.
  ASSERT_EQ(RegSetValueExW(key, L"InstallDir", REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2)), 0);
  wchar_t buffer[1024] = {};
  DWORD size = 2048, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"installdir", &type, buffer, &size), 0);  // names ignore case
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::wstring(buffer), value);
  // The returned size is the stored byte count, not the 2048 offered.
  EXPECT_EQ(size, (value.size() + 1) * 2);
  RegCloseKey(key);
  std::wstring read;
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"SOFTWARE\\TESSARO\\corvane9", L"InstallDir", read));
  EXPECT_EQ(read, value);
  // The same path under the other root is a different key.
  EXPECT_FALSE(readString(HKEY_LOCAL_MACHINE, L"Software\\tessaro\\Corvane9", L"InstallDir", read));
}

TEST(Registry, OpenMissingKeyFailsAndCreateMakesParents) {
  TestMachine m;
  HKEY key = 0;
  // Opening a missing key returns 2 and also sets the last error.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\nothing", KEY_READ, &key), 2);
  EXPECT_EQ(GetLastError(), 2u);
  // Creating three levels at once makes every parent, so the intermediate keys exist afterwards.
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
  // The narrow size counts bytes: 4 code-page bytes plus the zero give 5, while the wide query
  // gives the two UTF-16 units those bytes convert to.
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
  // A null buffer asks only for the size: 600 narrow bytes plus the zero give 601.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 601u);
  size = 100;
  // 100 bytes are too few, so the call returns 234 and leaves the buffer untouched instead of
  // writing a cut-off string.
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
  // A key opened with KEY_READ refuses both a write and a delete with 5.
  EXPECT_EQ(RegSetValueExW(key, L"y", REG_SZ, L"z", 4), 5);
  EXPECT_EQ(RegDeleteValueW(key, L"RiVevo"), 5);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Run", &key), 0);
  // RegOpenKeyW opens for writing; the value name matches in other case, and a second delete finds
  // nothing and returns 2.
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
  // The pipe tells the parent when the child holds the write lock, so the parent's write is sure
  // to meet the lock instead of racing ahead of it.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    sqlite3_open((m.root() + "/registry.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it for 1.5 s until COMMIT.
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
  // The write must wait out the 1.5 s lock and then succeed.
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
  // Four threads each write 25 values under their own key; reading the last one, v24, shows each
  // thread finished.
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

TEST(Registry, NamesIgnoreCaseBeyondAscii) {
  TestMachine m;
  struct Case {
    std::wstring written, asked;
  } cases[] = {
      {L"\x00C4PFEL", L"\x00E4pfel"},                       // ÄPFEL / äpfel
      {L"\x03A9mega", L"\x03C9MEGA"},                       // Ω / ω
      {L"\x0416\x0423\x041A", L"\x0436\x0443\x043A"},       // ЖУК / жук
      {L"\x03A3\x0399\x03A3\x03A5\x03A6\x039F\x03A3", L"\x03C3\x03B9\x03C3\x03C5\x03C6\x03BF\x03C2"},  // final sigma
      {L"\x0178" L"e", L"\x00FF" L"E"},                     // Ÿ / ÿ
  };
  // Each pair folds letter by letter to the same name, including a word ending in the final sigma
  // form, which must match the plain sigma.
  for (const auto& c : cases) {
    std::wstring key = L"Software\\" + c.written;
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, key, c.written, L"v")) << wideToUtf8(c.written);
    std::wstring read;
    EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\" + c.asked, c.asked, read)) << wideToUtf8(c.asked);
    EXPECT_EQ(read, L"v");
    // Writing under the other spelling replaces the value instead of adding a second one.
    ASSERT_TRUE(writeString(HKEY_CURRENT_USER, L"SOFTWARE\\" + c.asked, c.asked, L"w"));
    EXPECT_TRUE(readString(HKEY_CURRENT_USER, key, c.written, read));
    EXPECT_EQ(read, L"w") << wideToUtf8(c.written);
  }
  // Letters without a one-letter upper case stay themselves: sharp s is not "SS".
  ASSERT_TRUE(writeString(HKEY_CURRENT_USER, L"Software\\Stra\x00DF" L"e", L"n", L"1"));
  // Folding maps each letter to one letter, so sharp s never matches the two letters SS.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\STRASSE"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\STRA\x00DF" L"E"));
  // Different letters stay different keys.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\\x00C5PFEL"));
}

TEST(Registry, DatabaseOfAnEarlierLayoutIsTakenOver) {
  TestMachine m;
  std::string path = m.root() + "/registry.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char* old =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY, root INTEGER NOT NULL,"
      " path TEXT NOT NULL COLLATE NOCASE, UNIQUE(root, path));"
      "CREATE TABLE vals(key_id INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
      " type INTEGER NOT NULL, data BLOB, PRIMARY KEY(key_id, name));"
      "INSERT INTO keys VALUES(1, 2147483649, 'Software');"
      "INSERT INTO keys VALUES(2, 2147483649, 'Software\\tessaro\\Corvane9');"
      "INSERT INTO vals VALUES(2, 'InstallDir', 1, x'44003a005c00000000');";
  // Tables named keys and vals form the earlier layout; the store must read their value and accept
  // new writes.
  ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::wstring v;
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"software\\TESSARO\\corvane9", L"installdir", v));
  EXPECT_EQ(v, L"D:\\");
  EXPECT_TRUE(writeString(HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", L"Version", L"9.1"));
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", L"version", v));
  EXPECT_EQ(v, L"9.1");
}

TEST(Registry, MultiStringThroughTheWideCallsIsStoredAsWindowsStoresIt) {
  TestMachine m;
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\multi", &key), 0);
  // "ab", "\x4E2D", then the final empty string: (2+1 + 1+1 + 1) UTF-16 units.
  const wchar_t data[] = {L'a', L'b', 0, 0x4E2D, 0, 0};
  const DWORD windowsBytes = 6 * 2;
  ASSERT_EQ(RegSetValueExW(key, L"list", REG_MULTI_SZ, data, windowsBytes), 0);

  DWORD type = 0, size = 0;
  // A null data pointer asks only for type and size.
  ASSERT_EQ(RegQueryValueExW(key, L"list", &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(size, windowsBytes);
  wchar_t out[16];
  std::fill(std::begin(out), std::end(out), L'#');
  size = windowsBytes - 2;  // one UTF-16 unit short
  // Two bytes short returns 234 and sets size to the full 12 needed.
  EXPECT_EQ(RegQueryValueExW(key, L"list", &type, out, &size), 234);
  EXPECT_EQ(size, windowsBytes);
  size = 2 * 16;
  ASSERT_EQ(RegQueryValueExW(key, L"list", &type, out, &size), 0);
  EXPECT_EQ(size, windowsBytes);
  EXPECT_EQ(std::wstring(out, 6), std::wstring(data, 6));
  // Nothing is written past the 12 bytes, so out[6] keeps its fill.
  EXPECT_EQ(out[6], L'#');

  // The narrow call sees the same strings in the code page (936 here).
  char narrow[32];
  std::fill(std::begin(narrow), std::end(narrow), '#');
  size = sizeof narrow;
  ASSERT_EQ(RegQueryValueExA(key, "list", &type, narrow, &size), 0);
  // Narrow form: 3 bytes for ab and its zero, 2 code-page bytes plus a zero, then the final zero,
  // 7 in all.
  EXPECT_EQ(std::string(narrow, size), std::string("ab\0\xD6\xD0\0\0", 7));
  RegCloseKey(key);

  // What lies in the store: UTF-16LE, each string ended by a zero unit, one more at the end.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((m.root() + "/registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // Only this one value has the multi-string type 7, so the first row is it.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE type=7", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  std::string stored(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(stored, std::string("a\0b\0\0\0\x2D\x4E\0\0\0\0", 12));
}

TEST(Registry, MultiStringThroughTheNarrowCalls) {
  TestMachine m;
  HKEY key = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\multi", KEY_ALL_ACCESS, &key), 0);
  const std::string data("x\0\xD6\xD0\0\0", 6);
  ASSERT_EQ(RegSetValueExA(key, "list", REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size())), 0);
  wchar_t out[8] = {};
  DWORD type = 0, size = sizeof out;
  ASSERT_EQ(RegQueryValueExW(key, L"list", &type, out, &size), 0);
  // Six narrow bytes become five UTF-16 units: x, zero, one letter from its two code-page bytes,
  // zero and the final zero, so 10 bytes.
  EXPECT_EQ(size, 5u * 2);
  EXPECT_EQ(std::wstring(out, 5), std::wstring(L"x\0\x4E2D\0\0", 5));
  RegCloseKey(key);
}
