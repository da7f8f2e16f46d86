/*
 * Layers downloads on CHttpClient. Each public call marks the object busy, runs its request with a
 * sink, and clears busy so that cancelDownload can wait for it. File downloads use
 * CHttpDownload2FileSink, which chooses from the status whether to create the file anew or append
 * after startOffset_, counts received and total bytes, and records an error stage and code. Memory
 * downloads use CHttpDownload2MemSink, which caps one answer at kMaxMemoryBodyBytes. Cancelling
 * sets the client's abort flag, which the progress callback and both sinks read.
 */
#include "utility/http_downloader.h"

#include <chrono>

#include "utility/log.h"
#include "utility/wintypes.h"

namespace utility {

// ---- CHttpDownloader ----

void CHttpDownloader::beginCall() {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = true;
}

void CHttpDownloader::endCall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
  }
  // Notifies after the lock is released, waking any cancelDownload waiting for busy_ to clear.
  idle_.notify_all();
}

bool CHttpDownloader::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

bool CHttpDownloader::download2file(const std::wstring& url, const std::wstring& filePath,
                                    IHttpDownloadSink* progress, bool resume) {
  beginCall();
  close();
  // Removes any Range left by an earlier resumed call, so a download without resume starts from
  // byte 0.
  removeHeader(L"Range");
  startOffset_ = 0;
  if (resume) {
    std::int64_t size = 0;
    // A missing file or a non-regular path keeps the offset at 0; for example, 1048576 bytes on
    // disk give "bytes=1048576-".
    if (http::TransferFile::sizeOf(filePath, size)) startOffset_ = size;
    writeLog("utility::CHttpDownloader::download2file", __LINE__, L"start size %d", static_cast<int>(startOffset_));
    if (startOffset_ > 0) setHeader(L"Range", L"bytes=" + std::to_wstring(startOffset_) + L"-");
  }
  // A new download forgets a cancellation that ended an earlier one.
  clearAbort();
  bool result = transferToFile(url, filePath, progress);
  // Retries only once, only for 416 on a ranged request, and never after a cancel.
  if (!result && lastStatus_ == 416 && startOffset_ > 0 && !abortRequested()) {
    // The range starts at or beyond the end of the server's file: what is on disk is
    // complete already or belongs to another file. Either way it cannot be
    // continued, so the file is fetched from its start.
    writeLog("utility::CHttpDownloader::download2file", __LINE__, L"range not satisfiable at %lld, start over",
             static_cast<long long>(startOffset_));
    removeHeader(L"Range");
    startOffset_ = 0;
    result = transferToFile(url, filePath, progress);
  }
  // Reached on every path, so busy_ is always cleared.
  endCall();
  return result;
}

bool CHttpDownloader::transferToFile(const std::wstring& url, const std::wstring& filePath,
                                     IHttpDownloadSink* progress) {
  // A fresh sink per attempt, so the retry starts with clean counters and error fields.
  CHttpDownload2FileSink sink(filePath, this, progress, startOffset_);
  bool result = open(url, &sink) && sendRequest();
  // The handle is freed before the sink closes the file, so no callback can write after the close.
  close();
  sink.close();
  // Stage -1 is set only for a refused HTTP status, so lastStatus_ holds that status (for example
  // 416) and is otherwise 0.
  lastStatus_ = sink.errorStage() == -1 ? static_cast<int>(sink.errorCode()) : 0;
  // A body that ends before its declared length is a failed attempt; the part
  // received stays for a later resume.
  if (result && sink.total() > 0 && sink.received() < sink.total()) {
    writeLog("utility::CHttpDownloader::download2file", __LINE__, L"body ended early: %lld of %lld bytes",
             static_cast<long long>(sink.received()), static_cast<long long>(sink.total()));
    result = false;
  }
  return result;
}

// Appends to body without clearing it first.
bool CHttpDownloader::download2memory(const std::wstring& url, std::string& body) {
  beginCall();
  close();
  // A Range left by a resumed file download would cut the body short.
  removeHeader(L"Range");
  clearAbort();
  CHttpDownload2MemSink sink(body, this);
  bool result = open(url, &sink) && sendRequest();
  close();
  endCall();
  return result;
}

bool CHttpDownloader::cancelDownload(std::int64_t waitMs) {
  abort();
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative wait counts as 0; the predicate returns true at once when nothing is running. The
  // abort flag stays set until the next download clears it.
  return idle_.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs), [this] { return !busy_; });
}

// ---- CHttpDownload2FileSink ----

CHttpDownload2FileSink::CHttpDownload2FileSink(const std::wstring& filePath, const CHttpClient* cancel,
                                               CHttpDownloader::IHttpDownloadSink* progress,
                                               std::int64_t startOffset)
    : filePath_(filePath), cancel_(cancel), progress_(progress), startOffset_(startOffset) {}

bool CHttpDownload2FileSink::onHttpRecvHeader(std::int64_t contentLength, int statusCode) {
  const char* fn = "utility::CHttpDownload2FileSink::onHttpRecvHeader";
  // Only the first error is kept; stage -1 marks a refused HTTP status, and returning false makes
  // sendRequest skip onHttpError.
  if (statusCode < 200 || statusCode > 299) {
    writeLog(fn, __LINE__, L"onHttpErro status = %d", statusCode);
    if (errorCode_ == 0) {
      errorStage_ = -1;
      errorCode_ = static_cast<std::uint32_t>(statusCode);
    }
    return false;
  }
  // A length of 0 is also treated as unknown.
  total_ = contentLength > 0 ? contentLength : -1;
  received_ = 0;
  // Only a 206 answer continues the file; a 200 answer carries the whole body, which
  // must replace what is on disk instead of being appended to it.
  bool resuming = startOffset_ > 0 && statusCode == 206;
  if (startOffset_ > 0 && !resuming)
    writeLog(fn, __LINE__, L"range not honoured (status %d), start over", statusCode);
  if (!resuming) {
    // create truncates, so a full answer replaces any partial file.
    if (!file_.create(filePath_)) {
      DWORD error = GetLastError();
      writeLog(fn, __LINE__, L"create file error; filename %s lasterror:%d", filePath_.c_str(), static_cast<int>(error));
      // Stage -2 marks a file that could not be opened.
      errorStage_ = -2;
      errorCode_ = error;
      return false;
    }
    return true;
  }
  // Counters include what is already on disk; for example, offset 1000 plus 500 announced bytes
  // gives received 1000 and total 1500.
  received_ = startOffset_;
  if (total_ > 0) total_ += startOffset_;
  if (!file_.openForAppend(filePath_)) {
    DWORD error = GetLastError();
    writeLog(fn, __LINE__, L"onHttpErro create file error  %d", static_cast<int>(error));
    errorStage_ = -2;
    errorCode_ = error;
    return false;
  }
  return true;
}

bool CHttpDownload2FileSink::onHttpRecvData(const char* data, std::size_t length) {
  // Checked on each block, so a cancel also stops a transfer that is receiving steadily.
  if (cancel_ != nullptr && cancel_->abortRequested()) return false;
  received_ += static_cast<std::int64_t>(length);
  // The block is counted before the progress sink sees it, so received_ includes it even when the
  // sink refuses it.
  if (progress_ != nullptr && !progress_->onDownloadProgress(data, length, received_, total_)) return false;
  if (!file_.write(data, length)) {
    DWORD error = GetLastError();
    writeLog("utility::CHttpDownload2FileSink::onHttpRecvData", __LINE__, L"write file error %d", static_cast<int>(error));
    // Stage -3 marks a failed write.
    errorStage_ = -3;
    errorCode_ = error;
    return false;
  }
  return true;
}

void CHttpDownload2FileSink::onHttpComplete() { close(); }

void CHttpDownload2FileSink::onHttpError(int stage, std::uint32_t systemError) {
  close();
  writeLog("utility::CHttpDownload2FileSink::onHttpError", __LINE__, L"onHttpErro %d, %d", stage,
           static_cast<int>(systemError));
  // Overwrites any earlier stage and code with the client's report.
  errorStage_ = stage;
  errorCode_ = systemError;
}

// ---- CHttpDownload2MemSink ----

namespace {

void logTooLarge(const char* function) {
  writeLog(function, __LINE__, L"answer larger than %d bytes", static_cast<int>(http::kMaxMemoryBodyBytes));
}

}  // namespace

bool CHttpDownload2MemSink::onHttpRecvHeader(std::int64_t contentLength, int statusCode) {
  // Non-2xx answers are refused without a log line.
  if (statusCode < 200 || statusCode > 299) return false;
  // An unknown length of -1 passes; the limit is then enforced per block.
  if (contentLength > static_cast<std::int64_t>(http::kMaxMemoryBodyBytes)) {
    logTooLarge("utility::CHttpDownload2MemSink::onHttpRecvHeader");
    return false;
  }
  return true;
}

bool CHttpDownload2MemSink::onHttpRecvData(const char* data, std::size_t length) {
  if (cancel_ != nullptr && cancel_->abortRequested()) return false;
  // Written as a subtraction so it cannot overflow: with 4194000 received and 500 more arriving,
  // only 304 bytes remain, so the request ends.
  if (length > http::kMaxMemoryBodyBytes - received_) {
    logTooLarge("utility::CHttpDownload2MemSink::onHttpRecvData");
    return false;
  }
  received_ += length;
  body_.append(data, length);
  return true;
}

}  // namespace utility
