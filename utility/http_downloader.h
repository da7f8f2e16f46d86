// Downloads on the second HTTP client: into a file (resuming with a Range request)
// or into memory, with progress reports and cancellation from another thread.
//
// A downloader runs one download at a time on the thread that calls it;
// cancelDownload() may be called from any thread and makes a running download
// return false promptly (the transfer's progress callback reads the flag).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "utility/http_client.h"

namespace utility {

class CHttpDownloader : public CHttpClient {
 public:
  class IHttpDownloadSink {
   public:
    virtual ~IHttpDownloadSink() = default;
    // received and total after this block; total is -1 when the size is unknown.
    // false aborts the download before the block is written.
    virtual bool onDownloadProgress(const char* data, std::size_t length, std::int64_t received,
                                    std::int64_t total) = 0;
  };

  static constexpr std::int64_t kCancelWaitMs = 2000;

  CHttpDownloader() = default;
  ~CHttpDownloader() override = default;

  // True only when the whole body was received and written (a body shorter than its
  // declared length fails). With resume set, a file already present is continued
  // from its size with a Range request; when the server answers that range with 416
  // (the file on disk is complete or not the server's), the file is fetched anew.
  bool download2file(const std::wstring& url, const std::wstring& filePath, IHttpDownloadSink* progress,
                     bool resume);
  // Appends the body of a 2xx answer to body.
  bool download2memory(const std::wstring& url, std::string& body);
  // Any thread: asks a running download to stop and waits up to kCancelWaitMs for it.
  // Returns true when no download is running any more.
  bool cancelDownload(std::int64_t waitMs = kCancelWaitMs);
  bool busy() const;

  std::int64_t startOffset() const { return startOffset_; }

 private:
  void beginCall();
  void endCall();
  bool transferToFile(const std::wstring& url, const std::wstring& filePath, IHttpDownloadSink* progress);

  std::int64_t startOffset_ = 0;
  int lastStatus_ = 0;  // the refused status of the last file transfer, else 0
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool busy_ = false;
};

// Writes the body to a file; resumes after startOffset bytes when it is positive.
class CHttpDownload2FileSink : public CHttpClient::IHttpClientSink {
 public:
  CHttpDownload2FileSink(const std::wstring& filePath, const CHttpClient* cancel,
                         CHttpDownloader::IHttpDownloadSink* progress, std::int64_t startOffset);
  ~CHttpDownload2FileSink() override { close(); }

  void onHttpError(int stage, std::uint32_t systemError) override;
  bool onHttpRecvHeader(std::int64_t contentLength, int statusCode) override;
  bool onHttpRecvData(const char* data, std::size_t length) override;
  void onHttpComplete() override;
  void close() { file_.close(); }

  std::int64_t received() const { return received_; }
  std::int64_t total() const { return total_; }
  int errorStage() const { return errorStage_; }
  std::uint32_t errorCode() const { return errorCode_; }

 private:
  http::TransferFile file_;
  std::wstring filePath_;
  const CHttpClient* cancel_;
  CHttpDownloader::IHttpDownloadSink* progress_;
  std::int64_t received_ = 0;
  std::int64_t total_ = 0;
  std::int64_t startOffset_;
  int errorStage_ = 9999;
  std::uint32_t errorCode_ = 0;
};

// Collects the body of a 2xx answer into a byte string. An answer longer than
// http::kMaxMemoryBodyBytes (declared or received) ends the request with a log line.
class CHttpDownload2MemSink : public CHttpClient::IHttpClientSink {
 public:
  CHttpDownload2MemSink(std::string& body, const CHttpClient* cancel) : body_(body), cancel_(cancel) {}
  void onHttpError(int, std::uint32_t) override {}
  bool onHttpRecvHeader(std::int64_t contentLength, int statusCode) override;
  bool onHttpRecvData(const char* data, std::size_t length) override;
  void onHttpComplete() override {}

 private:
  std::string& body_;
  const CHttpClient* cancel_;
  std::size_t received_ = 0;  // of this answer (body_ may hold bytes from before)
};

}  // namespace utility
