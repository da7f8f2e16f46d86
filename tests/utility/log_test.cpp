/*
 * Tests for the logging code in utility/log.h. They check formatLogMessage's Windows-style wide
 * printf rules and length cap, the record layout built by buildLogRecord and LogStream, and
 * LogFile's queued writing to disk. LogFile either runs its own writer, checked by polling the
 * file, or is built with ManualForTest, where writePendingForTest drains the queue synchronously.
 * The last test checks that writeLog reaches a LogRecorder observer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_machine.h"
#include "utility/log.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Packs the variadic arguments into a va_list, since formatLogMessage takes one, and ends it after
// the call.
std::wstring format(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::wstring s = common::formatLogMessage(fmt, args);
  va_end(args);
  return s;
}

class LogFileTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder, so leftover log files cannot affect the next test.
  void SetUp() override { dir_ = testing_support::makeTempDir("corvane-log-"); }
  void TearDown() override { testing_support::removeTree(dir_); }
  std::string path() const { return dir_ + "/downloader.log"; }
  std::string dir_;
};

}  // namespace

// In wide format strings %s takes a wide string, while %S and %hs take narrow ones. %I64d reads a
// 64-bit value: 1 << 40 prints as 1099511627776. Width, left alignment, hex and %% follow the
// usual printf rules.
TEST(LogFormat, WindowsWidePrintfRules) {
  struct Case {
    std::wstring got, want;
  } cases[] = {
      {format(L"openid is %s, package is %s", L"12345", L"com.a.b"), L"openid is 12345, package is com.a.b"},
      {format(L"narrow %S and %hs", "a", "b"), L"narrow a and b"},
      {format(L"%d%%, %5d|%-3d|%x", 42, 7, 1, 255), L"42%,     7|1  |ff"},
      {format(L"char %c", L'\x4E2D'), L"char \x4E2D"},
      {format(L"size %I64d", static_cast<long long>(1) << 40), L"size 1099511627776"},
      {format(L"\r\n\r\n start run"), L"\r\n\r\n start run"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A 20000-character message is cut to 8191 characters. One of exactly 8191 is kept whole.
TEST(LogFormat, OverlongMessageIsCutTo8191Characters) {
  std::wstring big(20000, L'x');
  std::wstring s = format(L"%s", big.c_str());
  EXPECT_EQ(s.size(), 8191u);
  EXPECT_EQ(format(L"%s", std::wstring(8191, L'y').c_str()).size(), 8191u);
}

TEST(LogRecord, PrefixFieldsAndUtf8Message) {
  std::string record = common::buildLogRecord("wWinMain", 79, L"\x4E2D\x6587 caf\xE9");
  // The prefix is month-day, time with milliseconds, thread id with at least four digits, function
  // name and "(line):", each separated by tabs. The message follows as UTF-8, ended by CRLF.
  std::regex prefix(R"(^(\d\d)-(\d\d)\t\d\d:\d\d:\d\d\.\d\d\d\t(\d{4,})\twWinMain\t\(79\):)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(record, m, prefix)) << record;
  // The thread id in the record is the kernel thread id from gettid, not a library thread handle.
  EXPECT_EQ(std::stol(m[3]), ::gettid());
  EXPECT_EQ(record.substr(m[0].length()), "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9\r\n");
}

TEST(LogRecord, ThreadIdIsPaddedToFourDigits) {
  common::LogStream s;
  // 952 is zero-padded to 0952 and 1234567 is kept in full. A negative line number is printed as
  // is.
  s.printPrefix(1, 2, 3, 4, 5, 6, 952, "f", -1);
  EXPECT_EQ(s.str(), "01-02\t03:04:05.006\t0952\tf\t(-1):");
  common::LogStream t;
  t.printPrefix(12, 31, 23, 59, 59, 999, 1234567, "g", 10);
  EXPECT_EQ(t.str(), "12-31\t23:59:59.999\t1234567\tg\t(10):");
}

TEST(LogRecord, TooLongForTheRecordIsDroppedWhole) {
  // A record is built whole or not at all. A message 40 characters shorter than 10239 fits, while
  // 10240 ASCII characters, or 4000 three-byte characters, give an empty string rather than a
  // truncated record.
  EXPECT_TRUE(common::buildLogRecord("f", 1, std::wstring(10239 - 40, L'a')).size() > 0);
  EXPECT_EQ(common::buildLogRecord("f", 1, std::wstring(10240, L'a')), "");
  // 3 bytes per character in UTF-8: 4000 characters are 12000 bytes.
  EXPECT_EQ(common::buildLogRecord("f", 1, std::wstring(4000, L'\x4E2D')), "");
  common::LogStream s;
  s.printPrefix(1, 1, 1, 1, 1, 1, 1, "f", 1);
  // Appending 10240 bytes after a prefix overflows the stream, and the stream reports this through
  // failed().
  s.append(std::string(10240, 'x'));
  EXPECT_TRUE(s.failed());
}

TEST_F(LogFileTest, WriterAppendsWithinItsPeriod) {
  {
    std::ofstream(path()) << "old line\r\n";
    LogFile file(path());
    file.append("one\r\n");
    file.append("two\r\n");
    // The writer thread writes later, so the file is polled for up to 3 seconds. Existing content
    // must stay in front of the new records.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (readAll(path()) != "old line\r\none\r\ntwo\r\n" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(readAll(path()), "old line\r\none\r\ntwo\r\n");
  }
}

TEST_F(LogFileTest, OldWideLogIsEmptiedAtStart) {
  // A file starting with the UTF-16LE byte order mark FF FE is emptied instead of having UTF-8
  // appended to it.
  std::ofstream(path(), std::ios::binary) << std::string("\xFF\xFE" "a\0b\0", 6);
  LogFile file(path(), LogFile::ManualForTest{});
  file.append("new\r\n");
  file.writePendingForTest();
  EXPECT_EQ(readAll(path()), "new\r\n");
}

TEST_F(LogFileTest, QueueOverThresholdDropsUntilDrained) {
  LogFile file(path(), LogFile::ManualForTest{});
  // One 12002-byte record fills the queue past its threshold, so the next record is dropped and
  // counted. After writePendingForTest drains the queue, records are accepted again.
  file.append(std::string(12000, 'a') + "\r\n");
  file.append("dropped\r\n");
  EXPECT_EQ(file.droppedRecords(), 1u);
  file.writePendingForTest();
  file.append("accepted\r\n");
  file.writePendingForTest();
  std::string text = readAll(path());
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("accepted"), std::string::npos);
}

TEST_F(LogFileTest, FileOf50MiBIsCutToItsLast2MiB) {
  {
    std::ofstream out(path(), std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int i = 0; i < 50; ++i) out << block;
  }
  // The 50 MiB file is cut when pending records are written. The result is exactly kKeepSize
  // bytes, ending with the new record, and later records are simply appended.
  LogFile file(path(), LogFile::ManualForTest{});
  file.append("tail record\r\n");
  file.writePendingForTest();
  std::string text = readAll(path());
  EXPECT_EQ(text.size(), static_cast<std::size_t>(LogFile::kKeepSize));
  EXPECT_EQ(text.substr(text.size() - 13), "tail record\r\n");
  file.append("after\r\n");
  file.writePendingForTest();
  EXPECT_EQ(readAll(path()).substr(LogFile::kKeepSize), "after\r\n");
}

TEST_F(LogFileTest, UnwritableFolderLosesRecordsWithoutFailing) {
  // The missing folders are not created. The batch still counts as written, and the records are
  // lost without an error.
  LogFile file(dir_ + "/missing/folder/downloader.log", LogFile::ManualForTest{});
  file.append("lost\r\n");
  file.writePendingForTest();
  EXPECT_EQ(file.batchesWritten(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

TEST_F(LogFileTest, ManyThreadsNoRecordCutInTheMiddle) {
  {
    LogFile file(path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&file, t] {
        // 4 threads each append 2000 records concurrently. Every line read back must match the
        // whole pattern, so no record was interleaved with another.
        for (int i = 0; i < 2000; ++i) file.append("thread " + std::to_string(t) + " record " + std::to_string(i) + "\r\n");
      });
    }
    for (auto& th : threads) th.join();
  }  // the destructor writes what is pending
  std::istringstream in(readAll(path()));
  std::string line;
  // getline splits at \n and leaves the \r of each CRLF at the end of the line, so the pattern
  // ends with \r.
  std::regex whole(R"(^thread \d record \d+\r$)");
  int lines = 0;
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    ++lines;
  }
  EXPECT_GT(lines, 0);
}

TEST(LogCall, ObserverSeesTheFormattedMessage) {
  testing_support::LogRecorder recorder;
  // writeLog formats its arguments before passing them to observers, so the recorder sees "value
  // 5" rather than the format string.
  writeLog("f", 1, L"value %d", 5);
  EXPECT_TRUE(recorder.contains(L"value 5"));
}
