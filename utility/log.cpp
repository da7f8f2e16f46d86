/*
 * Turns printf-style wide log calls into timestamped UTF-8 records and hands them to one
 * background thread that appends them to a file. writeLog formats only when installLogSink has set
 * the sink; sinkFunction then passes the message to any test observer, builds the record with
 * buildLogRecord, and queues it on the LogFile that initLog creates once. LogFile::append adds to
 * a shared pending string under mutex_ and wakes the writer early only when 10240 bytes are
 * waiting; otherwise writerLoop wakes every 500 ms, takes the queue, writes it without the lock,
 * and trims the file once it reaches 50 MiB. Records logged before initLog are built and then
 * discarded.
 */
#include "utility/log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/task.h"

namespace {

using Sink = void (*)(const char*, int, const std::wstring&);
// Null until installLogSink; while it is null, writeLog returns before any formatting.
std::atomic<Sink> g_sink{nullptr};
// Set once by initLog and read without a lock by sinkFunction and LogFile::instance.
std::atomic<LogFile*> g_logFile{nullptr};
std::mutex g_initMutex;

constexpr std::size_t kMessageChars = 8192;

std::mutex g_observerMutex;
LogObserver g_observer;
// Lets sinkFunction skip the observer mutex when no observer is installed; it is updated together
// with g_observer under g_observerMutex.
std::atomic<bool> g_hasObserver{false};

void sinkFunction(const char* function, int line, const std::wstring& message) {
  // The observer sees each message even when there is no log file or the record is later dropped
  // for length.
  if (g_hasObserver.load()) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    if (g_observer) g_observer(function, line, message);
  }
  std::string record = common::buildLogRecord(function, line, message);
  LogFile* file = g_logFile.load();
  // An empty record means the text did not fit in the 10240-byte LogStream buffer.
  if (file == nullptr || record.empty()) return;
  file->append(record);
}

// Rewrites a Windows wide printf format for glibc: %s and %c take wide arguments,
// %S / %hs / %hc narrow ones.
std::wstring toGlibcFormat(const wchar_t* format) {
  // Plain characters are copied; each conversion is rebuilt from its flag and width part, its
  // length modifiers and its letter. Example: L"%-5s" becomes L"%-5ls", L"%hs" becomes L"%s",
  // L"%I64d" becomes L"%lld", and L"%I32d" becomes L"%d".
  std::wstring out;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    out += *p++;
    // A lone '%' at the very end is copied and ends the output.
    if (*p == L'\0') break;
    if (*p == L'%') {
      out += L'%';
      continue;
    }
    std::wstring spec;
    while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*", *p) != nullptr) spec += *p++;
    std::wstring length;
    while (*p != L'\0' && std::wcschr(L"hlLqjztwI", *p) != nullptr) {
      // I64 and I32 are consumed as whole three-character modifiers; I64 becomes ll and I32 adds
      // nothing.
      if (*p == L'I' && (std::wcsncmp(p, L"I64", 3) == 0 || std::wcsncmp(p, L"I32", 3) == 0)) {
        length += p[1] == L'6' ? L"ll" : L"";
        p += 3;
        continue;
      }
      length += *p++;
    }
    // A conversion cut off by the end of the string is copied as far as it went.
    if (*p == L'\0') {
      out += spec + length;
      break;
    }
    wchar_t conv = *p;
    if (conv == L's' || conv == L'c') {
      // In glibc's wide printf a plain %s expects a narrow string, so l is forced unless h asked
      // for narrow; any other length given before s or c is dropped.
      bool narrow = length == L"h";
      out += spec + (narrow ? L"" : L"l") + conv;
    } else if (conv == L'S' || conv == L'C') {
      // Under Windows rules %S and %C take the opposite width, so they become glibc's narrow %s
      // and %c.
      out += spec + (conv == L'S' ? L"s" : L"c");
    } else {
      // For other conversions the w modifier is mapped to l.
      if (length == L"w") length = L"l";
      out += spec + length + conv;
    }
  }
  return out;
}

}  // namespace

namespace common {

void LogStream::printPrefix(int month, int day, int hour, int minute, int second, int millis, long threadId,
                            const char* function, int line) {
  // The fields are tab-separated: month-day, time with milliseconds, the thread id padded to four
  // digits, the function, and the line in parentheses. A prefix that does not fit marks the stream
  // failed, and later appends then do nothing.
  int n = std::snprintf(buffer_, kCapacity, "%02d-%02d\t%02d:%02d:%02d.%03d\t%04ld\t%s\t(%d):", month, day, hour,
                        minute, second, millis, threadId, function ? function : "", line);
  if (n < 0 || static_cast<std::size_t>(n) >= kCapacity) {
    failed_ = true;
    length_ = kCapacity;
    return;
  }
  length_ = static_cast<std::size_t>(n);
}

LogStream& LogStream::append(const char* bytes, std::size_t count) {
  if (failed_) return *this;
  // Written as count > kCapacity - length_ so the check cannot overflow; length_ never goes past
  // kCapacity.
  if (count > kCapacity - length_) {
    failed_ = true;
    return *this;
  }
  std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
  return *this;
}

std::string buildLogRecord(const char* function, int line, const std::wstring& message) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  // The kernel thread id, so lines from different threads can be told apart.
  long tid = static_cast<long>(::syscall(SYS_gettid));
  LogStream stream;
  stream.printPrefix(local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(tv.tv_usec / 1000), tid, function, line);
  std::string utf8 = utility::wideToUtf8(message);
  // The message must fit the 10240-byte conversion buffer with its terminating zero.
  if (utf8.size() + 1 > LogStream::kCapacity) return {};
  // The stream can still fail here when the prefix, message and CRLF together pass 10240 bytes,
  // even though the message alone passed the check above.
  stream.append(utf8).append("\r\n", 2);
  if (stream.failed()) return {};
  return stream.str();
}

std::wstring formatLogMessage(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  std::wstring fmt = toGlibcFormat(format);
  // The first try uses 8192 wide characters. When the output does not fit, vswprintf returns a
  // negative value rather than the size it needed, so larger buffers must be tried in turn.
  std::vector<wchar_t> buffer(kMessageChars, L'\0');
  va_list copy;
  // args is copied for every try because a va_list can be read through only once.
  va_copy(copy, args);
  int n = std::vswprintf(buffer.data(), buffer.size(), fmt.c_str(), copy);
  va_end(copy);
  if (n >= 0) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
  // Too long (or an unconvertible argument): format into a larger buffer and cut the
  // message to the 8191 characters the record has room for.
  for (std::size_t size = kMessageChars * 8; size <= (1u << 24); size *= 8) {
    // The sizes tried are 65536, 524288 and 4194304 characters; the next step, 33554432, is above
    // 1 << 24. If every try fails, the text is read from the buffer up to its first zero.
    buffer.assign(size, L'\0');
    va_copy(copy, args);
    n = std::vswprintf(buffer.data(), buffer.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0) break;
  }
  std::wstring text(buffer.data());
  // Example: a 20000-character message keeps only its first 8191 characters.
  if (text.size() > kMessageChars - 1) text.resize(kMessageChars - 1);
  return text;
}

}  // namespace common

void writeLog(const char* function, int line, const wchar_t* format, ...) {
  // When no sink is installed, formatting is skipped altogether.
  Sink sink = g_sink.load();
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  std::wstring message = common::formatLogMessage(format, args);
  va_end(args);
  sink(function, line, message);
}

void setLogObserverForTest(LogObserver observer) {
  std::lock_guard<std::mutex> lock(g_observerMutex);
  g_observer = std::move(observer);
  // An empty function removes the observer and clears the flag.
  g_hasObserver.store(static_cast<bool>(g_observer));
}

void installLogSink() {
  g_sink.store(&sinkFunction);
  utility::UiDispatcher::create();
}

void initLog(const std::wstring& windowsPath) {
  if (windowsPath.empty()) return;
  std::lock_guard<std::mutex> lock(g_initMutex);
  // The mutex ensures that concurrent first calls create only one writer; later calls keep the
  // first path.
  if (g_logFile.load() != nullptr) return;
  // A path on no mapped drive gives an empty host path, which openLogFile rejects, so the writer
  // then discards what it dequeues.
  std::string host = utility::machine::toHostPath(windowsPath);
  g_logFile.store(new LogFile(host));  // never destroyed
}

LogFile* LogFile::instance() { return g_logFile.load(); }

// The writer thread starts here with its own copy of the path and opens the file on that thread.
LogFile::LogFile(const std::string& hostPath) { thread_ = std::thread(&LogFile::writerLoop, this, hostPath); }

// No thread is started, so the destructor has nothing to join.
LogFile::LogFile(const std::string& hostPath, ManualForTest) : manualPath_(hostPath) {}

LogFile::~LogFile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so the writer cannot miss the notify between checking its predicate and
    // starting to wait.
    stopRequested_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LogFile::append(const std::string& record) {
  // The size is read without the lock, so the limit is approximate: once more than 10240 bytes are
  // waiting, each new record is counted and dropped until the writer takes the queue.
  if (pendingSize_.load(std::memory_order_relaxed) > kThreshold) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::size_t size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += record;
    size = pending_.size();
    pendingSize_.store(size, std::memory_order_relaxed);
  }
  // Notified outside the lock; below the threshold, the writer picks the records up at its next
  // 500 ms timeout.
  if (size >= kThreshold) cv_.notify_one();
}

namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // Partial writes carry on from where the kernel stopped; a zero or negative result gives up
    // and returns false.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Opens the log file; an old wide-character log (starting with FF FE) is emptied.
static int openLogFile(const std::string& path) {
  // An empty path gives -1, which both writers treat as a reason to discard the queue.
  if (path.empty()) return -1;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  unsigned char bom[2] = {0, 0};
  // pread reads at offset 0 without moving the file offset, and a file shorter than two bytes is
  // left as it is.
  if (::pread(fd, bom, 2, 0) == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::lseek(fd, 0, SEEK_END);
  return fd;
}

namespace {

// Cuts the file to its last 2 MiB once it has reached 50 MiB.
void cutIfTooLarge(int fd) {
  // Checked after every batch. Example: a file that reaches 52428800 bytes is rewritten to hold
  // only its last 2097152 bytes, which may begin partway through a record.
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < LogFile::kCutSize) return;
  std::vector<char> tail(static_cast<std::size_t>(LogFile::kKeepSize), 0);
  ssize_t n = ::pread(fd, tail.data(), tail.size(), end - LogFile::kKeepSize);
  if (n < 0) n = 0;
  if (::ftruncate(fd, 0) != 0) return;
  ::lseek(fd, 0, SEEK_SET);
  writeAll(fd, tail.data(), static_cast<std::size_t>(n));
}

}  // namespace

void LogFile::writePending(int fd) {
  // The caller holds mutex_. With no valid descriptor the queue is still cleared and counted as a
  // batch.
  if (pending_.empty()) return;
  if (fd >= 0) {
    ::lseek(fd, 0, SEEK_END);
    writeAll(fd, pending_.data(), pending_.size());
    cutIfTooLarge(fd);
  }
  pending_.clear();
  pendingSize_.store(0, std::memory_order_relaxed);
  batches_.fetch_add(1, std::memory_order_relaxed);
}

void LogFile::writePendingForTest() {
  // The file is opened before the lock is taken and closed after each call.
  int fd = openLogFile(manualPath_);
  std::lock_guard<std::mutex> lock(mutex_);
  writePending(fd);
  if (fd >= 0) ::close(fd);
}

// The queue is taken under the lock and written without it, so a thread that logs
// never waits for the disk, only for another append or the hand-over.
void LogFile::writerLoop(std::string path) {
  int fd = openLogFile(path);
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    // Wakes on a stop request, on a full queue, or after 500 ms, and returns with the lock held.
    cv_.wait_for(lock, std::chrono::milliseconds(kPeriodMs),
                 [this] { return stopRequested_.load() || pending_.size() >= kThreshold; });
    // stop is read before the write, so a request that arrives during the write is seen on the
    // next pass.
    bool stop = stopRequested_.load();
    if (!pending_.empty()) {
      // The swap hands the records to batch in constant time and leaves pending_ empty; the
      // reserve gives the new queue at least the capacity of the one just taken.
      batch.swap(pending_);
      pending_.reserve(batch.capacity());
      pendingSize_.store(0, std::memory_order_relaxed);
      lock.unlock();
      if (fd >= 0) {
        ::lseek(fd, 0, SEEK_END);
        writeAll(fd, batch.data(), batch.size());
        cutIfTooLarge(fd);
      }
      batch.clear();
      batches_.fetch_add(1, std::memory_order_relaxed);
      lock.lock();
    }
    if (stop) {
      writePending(fd);  // whatever came in while the last batch was written
      break;
    }
  }
  lock.unlock();
  if (fd >= 0) ::close(fd);
}
