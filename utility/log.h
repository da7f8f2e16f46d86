// The one logging call of the installer and the file writer behind it.
//
//   writeLog("QrDownloaderModel::init", __LINE__, L"openid is %s", openId.c_str());
//
// The format follows the Windows wide printf rules: "%s" takes a wide string,
// "%S" and "%hs" a narrow one. Records are built on the caller's thread and
// written to the file by one writer thread, at most every 500 ms.
#pragma once

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

void writeLog(const char* function, int line, const wchar_t* format, ...);

// Installs the sink and creates the UI-thread dispatcher on the calling thread.
void installLogSink();
// Creates the process-wide log file writer for path (once; an empty path does nothing).
void initLog(const std::wstring& windowsPath);

#include <functional>
#include <vector>

// Tests observe every formatted message (function, line, message) while installed.
using LogObserver = std::function<void(const char* function, int line, const std::wstring& message)>;
void setLogObserverForTest(LogObserver observer);

namespace common {

// Record builder over a fixed 10240-byte array; output past the end fails the stream.
class LogStream {
 public:
  static constexpr std::size_t kCapacity = 10240;
  void printPrefix(int month, int day, int hour, int minute, int second, int millis,
                   long threadId, const char* function, int line);
  LogStream& append(const char* bytes, std::size_t count);
  LogStream& append(const std::string& s) { return append(s.data(), s.size()); }
  bool failed() const { return failed_; }
  std::string str() const { return std::string(buffer_, length_); }

 private:
  char buffer_[kCapacity];
  std::size_t length_ = 0;
  bool failed_ = false;
};

// Builds the finished record (prefix, UTF-8 message, "\r\n") for the current time and
// thread; an empty result means the record did not fit and is dropped.
std::string buildLogRecord(const char* function, int line, const std::wstring& message);

// Formats a Windows-style wide format into at most 8191 characters; longer output is cut.
std::wstring formatLogMessage(const wchar_t* format, va_list args);

}  // namespace common

// The file writer: a queue of finished records and one thread that appends them.
class LogFile {
 public:
  static constexpr std::size_t kThreshold = 10240;
  static constexpr std::int64_t kCutSize = 52428800;   // 50 MiB
  static constexpr std::int64_t kKeepSize = 2097152;   // 2 MiB
  static constexpr int kPeriodMs = 500;

  explicit LogFile(const std::string& hostPath);
  // Without a writer thread: records queue until writePendingForTest().
  struct ManualForTest {};
  LogFile(const std::string& hostPath, ManualForTest);
  void writePendingForTest();
  // The process-wide writer is never destroyed; other instances (tests, benchmarks)
  // stop their thread here after writing what is pending.
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void append(const std::string& record);
  std::uint64_t droppedRecords() const { return dropped_.load(); }
  std::uint64_t batchesWritten() const { return batches_.load(); }

  static LogFile* instance();

 private:
  void writerLoop(std::string path);
  void writePending(int fd);

  std::atomic<bool> stopRequested_{false};
  std::string pending_;
  std::atomic<std::size_t> pendingSize_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> batches_{0};
  std::thread thread_;
  std::string manualPath_;
};
