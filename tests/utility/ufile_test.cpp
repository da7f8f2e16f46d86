/*
 * Tests the ufile path helpers and file operations, FileHandle, MappedFile and RegKey on a
 * TestMachine. The TestMachine maps Windows drive paths to host folders, m.host gives the host
 * path, and it can be set up from a profile text. LogRecorder captures log lines while it lives,
 * so tests can check the exact failure messages.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/test_machine.h"
#include "utility/file_handle.h"
#include "utility/machine.h"
#include "utility/reg_key.h"
#include "utility/ufile.h"
#include "utility/wintypes.h"

using namespace utility;
using testing_support::LogRecorder;
using testing_support::TestMachine;

// The parent keeps its trailing separator, and a path ending in a separator has an empty name.
// Only the last extension is split off, so "archive.tar.gz" gives "archive.tar" and ".gz". A path
// with no separator, or only a bare one, yields empty pieces.
TEST(UfilePaths, PiecesOfPaths) {
  struct Case {
    std::wstring path, parent, name, stem, extension;
  } cases[] = {
      {L"C:\\a\\b", L"C:\\a\\", L"b", L"b", L""},
      {L"C:\\a\\b\\", L"C:\\a\\", L"", L"", L""},
      {L"C:\\d\\setup.exe", L"C:\\d\\", L"setup.exe", L"setup", L".exe"},
      {L"D:/x/archive.tar.gz", L"D:/x/", L"archive.tar.gz", L"archive.tar", L".gz"},
      {L"x", L"", L"", L"", L""},
      {L"\\", L"", L"", L"", L""},
      {L"C:\\a/b", L"C:\\", L"a/b", L"a/b", L""},  // "\" wins over "/"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ufile::getParentDir(c.path), c.parent) << c.path;
    EXPECT_EQ(ufile::getFileName(c.path, true), c.name) << c.path;
    EXPECT_EQ(ufile::getFileName(c.path, false), c.stem) << c.path;
    EXPECT_EQ(ufile::getExtension(c.path), c.extension) << c.path;
  }
}

// Missing parent folders are created on the way, and a folder that already exists counts as
// success with nothing logged.
TEST(UfileMakeDir, CreatesParentsAndAcceptsExistingFolder) {
  TestMachine m;
  LogRecorder log;
  EXPECT_TRUE(ufile::makeDir(L"C:\\one\\two\\three"));
  EXPECT_TRUE(std::filesystem::is_directory(m.host(L"C:\\one\\two\\three")));
  EXPECT_TRUE(ufile::makeDir(L"C:\\one\\two"));
  EXPECT_TRUE(log.lines().empty());
}

// Creating a folder below a plain file fails and logs with the error appended, and the file's
// content is left as it was.
TEST(UfileMakeDir, BelowAFileFailsAndLogs) {
  TestMachine m;
  m.writeFile(L"C:\\file", "x");
  LogRecorder log;
  EXPECT_FALSE(ufile::makeDir(L"C:\\file\\sub"));
  EXPECT_TRUE(log.containsPrefix(L"make dir failed! error = "));
  EXPECT_EQ(m.readFile(L"C:\\file"), "x");
}

// With flag 3, an existing target is overwritten by the source's content and the source is gone.
TEST(UfileMoveFile, ReplacesAnExistingTargetWithFlags3) {
  TestMachine m;
  m.writeFile(L"C:\\a.txt", "new");
  m.writeFile(L"C:\\sub\\b.txt", "old");
  EXPECT_TRUE(ufile::moveFile(L"C:\\a.txt", L"C:\\sub\\b.txt", 3));
  EXPECT_EQ(m.readFile(L"C:\\sub\\b.txt"), "new");
  EXPECT_FALSE(ufile::fileExists(L"C:\\a.txt"));
}

// With flag 0, an existing target stops the move. The log line names both paths, the flag and
// error 183, and both files keep their content.
TEST(UfileMoveFile, WithoutReplaceKeepsTheTargetAndLogs) {
  TestMachine m;
  m.writeFile(L"C:\\a.txt", "new");
  m.writeFile(L"C:\\b.txt", "old");
  LogRecorder log;
  EXPECT_FALSE(ufile::moveFile(L"C:\\a.txt", L"C:\\b.txt", 0));
  EXPECT_TRUE(log.contains(L"move file from [ C:\\a.txt ] to [ C:\\b.txt ] flag = 0 failed! error = 183."));
  EXPECT_EQ(m.readFile(L"C:\\b.txt"), "old");
  EXPECT_EQ(m.readFile(L"C:\\a.txt"), "new");
}

TEST(UfileMoveFile, MissingSourceLogsTheError) {
  TestMachine m;
  LogRecorder log;
  EXPECT_FALSE(ufile::moveFile(L"C:\\none.txt", L"C:\\b.txt", 3));
  EXPECT_TRUE(log.contains(L"move file from [ C:\\none.txt ] to [ C:\\b.txt ] flag = 3 failed! error = 2."));
}

// A drive on another file system (tmpfs) makes the move a copy and a delete.
TEST(UfileMoveFile, AcrossFileSystemsCopiesAndDeletes) {
  // Drive E is mapped to a folder under /dev/shm; the st_dev check below skips the test when that
  // folder shares a device with the test root.
  std::string other = testing_support::makeTempDir("/dev/shm/corvane-drive-");
  ASSERT_FALSE(other.empty());
  TestMachine m("[drive C]\npath=drive_c\n[drive E]\npath=" + other + "\n");
  struct stat a{}, b{};
  ::stat(m.root().c_str(), &a);
  ::stat(other.c_str(), &b);
  if (a.st_dev == b.st_dev) {
    testing_support::removeTree(other);
    GTEST_SKIP() << "temporary folder and /dev/shm share a file system";
  }
  // Flag 3 lets the move copy the 200000 bytes and delete the source. Flag 1 does not, so the move
  // back fails and the file on E stays.
  m.writeFile(L"C:\\big.bin", std::string(200000, 'z'));
  m.writeFile(L"E:\\big.bin", "old");
  EXPECT_TRUE(ufile::moveFile(L"C:\\big.bin", L"E:\\big.bin", 3));
  EXPECT_EQ(m.readFile(L"E:\\big.bin"), std::string(200000, 'z'));
  EXPECT_FALSE(ufile::fileExists(L"C:\\big.bin"));
  EXPECT_FALSE(ufile::moveFile(L"E:\\big.bin", L"C:\\back.bin", 1));  // copy not allowed
  EXPECT_TRUE(ufile::fileExists(L"E:\\big.bin"));
  testing_support::removeTree(other);
}

// After the file is gone, a second remove fails and logs error 2; a folder path is refused and the
// folder kept.
TEST(UfileRemoveFile, RemovesFilesOnlyAndLogsFailures) {
  TestMachine m;
  m.writeFile(L"C:\\dir\\f.txt", "x");
  EXPECT_TRUE(ufile::removeFile(L"C:\\dir\\f.txt"));
  EXPECT_FALSE(ufile::fileExists(L"C:\\dir\\f.txt"));
  LogRecorder log;
  EXPECT_FALSE(ufile::removeFile(L"C:\\dir\\f.txt"));
  EXPECT_TRUE(log.contains(L"removeFile file from [ C:\\dir\\f.txt ] error = 2."));
  EXPECT_FALSE(ufile::removeFile(L"C:\\dir"));
  EXPECT_TRUE(ufile::fileExists(L"C:\\dir"));
}

// size is written only on success. A missing file, a folder and the unknown drive Q all fail and
// leave -7.
TEST(UfileFileSize, ReadsSizeAndLeavesOutputOnFailure) {
  TestMachine m;
  m.writeFile(L"C:\\f.bin", std::string(1234, 'a'));
  std::int64_t size = -7;
  EXPECT_TRUE(ufile::getFileSize(L"C:\\f.bin", size));
  EXPECT_EQ(size, 1234);
  size = -7;
  EXPECT_FALSE(ufile::getFileSize(L"C:\\missing.bin", size));
  EXPECT_FALSE(ufile::getFileSize(L"C:\\", size));
  EXPECT_FALSE(ufile::getFileSize(L"Q:\\f.bin", size));
  EXPECT_EQ(size, -7);
}

// The profile's user name becomes part of the AppData and Desktop paths, and the Desktop folder
// exists. The module path is reset to empty at the end so later tests don't see it.
TEST(UfileFolders, WellKnownFoldersAreOnTheMachine) {
  TestMachine m("[system]\nuser=alice\n");
  EXPECT_EQ(ufile::getAppDataDir(), L"C:\\users\\alice\\AppData\\Roaming");
  EXPECT_EQ(ufile::getDesktopDir(), L"C:\\users\\alice\\Desktop");
  EXPECT_TRUE(ufile::fileExists(ufile::getDesktopDir()));
  machine::setModulePathForTest(L"D:\\tools\\setup.exe");
  EXPECT_EQ(ufile::getExeDir(), L"D:\\tools\\");
  machine::setModulePathForTest(L"");
}

// openReadWrite with false opens the existing file without emptying it, and seekToEnd makes the
// second write append. read returns the count read, then 0 at the end; the zeroed buffer gives the
// read text its terminator.
TEST(FileHandleTest, CreateWriteAppendAndRead) {
  TestMachine m;
  {
    FileHandle f;
    ASSERT_TRUE(f.create(L"C:\\data.bin"));
    EXPECT_TRUE(f.write("hello", 5));
    f.close();
    f.close();  // twice is safe
  }
  {
    FileHandle f;
    ASSERT_TRUE(f.openReadWrite(L"C:\\data.bin", false));
    EXPECT_TRUE(f.seekToEnd());
    EXPECT_TRUE(f.write(" world", 6));
  }
  FileHandle f;
  ASSERT_TRUE(f.openRead(L"C:\\data.bin"));
  EXPECT_EQ(f.size, 11u);
  char buffer[32] = {};
  EXPECT_EQ(f.read(buffer, sizeof buffer), 11u);
  EXPECT_STREQ(buffer, "hello world");
  EXPECT_EQ(f.read(buffer, sizeof buffer), 0u);
}

// Only openReadWrite with true creates a missing file. A failed open leaves the handle closed, so
// the write fails.
TEST(FileHandleTest, OpenModesOnMissingFiles) {
  TestMachine m;
  FileHandle f;
  EXPECT_FALSE(f.openRead(L"C:\\none"));
  EXPECT_FALSE(f.openReadWrite(L"C:\\none", false));
  EXPECT_FALSE(ufile::fileExists(L"C:\\none"));
  EXPECT_TRUE(f.openReadWrite(L"C:\\none", true));
  EXPECT_TRUE(ufile::fileExists(L"C:\\none"));
  EXPECT_FALSE(f.openRead(L"C:\\"));  // a folder is not a file
  EXPECT_FALSE(f.write("x", 1));      // closed after the failed open
}

// create on an existing file empties it.
TEST(FileHandleTest, CreateTruncatesAnExistingFile) {
  TestMachine m;
  m.writeFile(L"C:\\f", "previous content");
  FileHandle f;
  ASSERT_TRUE(f.create(L"C:\\f"));
  f.close();
  EXPECT_EQ(m.readFile(L"C:\\f"), "");
}

// open can be called again on the same object. An empty file maps to size 0 and a null data
// pointer, and a failed open resets size to 0.
TEST(MappedFileTest, MapsWholeFileAndEmptyFile) {
  TestMachine m;
  m.writeFile(L"C:\\m.bin", "mapped bytes");
  m.writeFile(L"C:\\empty.bin", "");
  MappedFile map;
  ASSERT_TRUE(map.open(L"C:\\m.bin"));
  ASSERT_EQ(map.size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), map.size()), "mapped bytes");
  ASSERT_TRUE(map.open(L"C:\\empty.bin"));
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.data(), nullptr);
  EXPECT_FALSE(map.open(L"C:\\missing.bin"));
  EXPECT_EQ(map.size(), 0u);
  map.close();
}

// The value written through one key object is read by a second one opened with KEY_READ, and also
// by reg::readString as a wide string.
TEST(RegKeyTest, CreateWriteReopenRead) {
  TestMachine m;
  {
    RegKey key;
    ASSERT_EQ(key.RegCreate(reg::HKEY_CURRENT_USER, "Software\\tessaro\\Test"), 0);
    EXPECT_EQ(key.RegWrite("pcid", "ABC123"), 0);
  }
  RegKey key;
  ASSERT_EQ(key.RegRegOpen(reg::HKEY_CURRENT_USER, "Software\\tessaro\\Test", reg::KEY_READ | reg::KEY_WOW64_64KEY), 0);
  std::string value;
  EXPECT_EQ(key.RegRead("pcid", value), 0);
  EXPECT_EQ(value, "ABC123");
  std::wstring wide;
  EXPECT_TRUE(reg::readString(reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Test", L"pcid", wide));
  EXPECT_EQ(wide, L"ABC123");
}

// A failed open returns the error and logs it. The key stays unset, so RegRead and RegWrite return
// -1, log the value name and leave the output alone.
TEST(RegKeyTest, FailedOpenLogsAndLaterCallsReturnMinusOne) {
  TestMachine m;
  LogRecorder log;
  RegKey key;
  EXPECT_EQ(key.RegRegOpen(reg::HKEY_CURRENT_USER, "Software\\Missing", reg::KEY_READ), 2);
  EXPECT_TRUE(log.contains(L"open reg = Software\\Missing, lastError = 2"));
  std::string value = "unchanged";
  EXPECT_EQ(key.RegRead("pcid", value), -1);
  EXPECT_TRUE(log.contains(L"m_hKey is null, query reg = pcid"));
  EXPECT_EQ(key.RegWrite("pcidex", "x"), -1);
  EXPECT_TRUE(log.contains(L"m_hKey is null, query reg = pcidex"));
  EXPECT_EQ(value, "unchanged");
}

// A 1500-character value is too long for RegRead, which returns kErrorMoreData and leaves value
// unchanged; a missing value gives kErrorFileNotFound. The log shows each code as a number.
TEST(RegKeyTest, ReadOfMissingOrTooLongValueFailsAndKeepsValue) {
  TestMachine m;
  RegKey key;
  ASSERT_EQ(key.RegCreate(reg::HKEY_CURRENT_USER, "Software\\T"), 0);
  ASSERT_EQ(key.RegWrite("long", std::string(1500, 'q')), 0);
  LogRecorder log;
  std::string value = "unchanged";
  EXPECT_EQ(key.RegRead("long", value), static_cast<long>(kErrorMoreData));
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(log.contains(L"read reg lastError = 234"));
  EXPECT_EQ(key.RegRead("absent", value), static_cast<long>(kErrorFileNotFound));
  EXPECT_TRUE(log.contains(L"read reg lastError = 2"));
  EXPECT_EQ(value, "unchanged");
}
