// The second HTTP client of the installer (beside the curl transfers of acquire/):
// one GET request per call, with a header table, the status code and the content
// length handed to a sink before the body, the body in blocks of at most 32768
// bytes, and a receive time-out. Built on libcurl's easy interface; the easy handle
// is used only by the thread that runs the request.
//
// Server certificates are verified on every transfer (chain, host name, dates)
// against the system's trust store plus the CA bundle of CORVANE_CA_BUNDLE.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace utility {

namespace http {

// The most either client keeps of one answer collected in memory (configuration
// documents, telemetry answers). Real documents are a few KiB; an answer that passes
// this ends its transfer as a failure instead of growing the process.
inline constexpr std::size_t kMaxMemoryBodyBytes = 4 * 1024 * 1024;

// Initialises libcurl once for the process; safe to call from any thread.
void globalInit();
// The PEM text trusted for server certificates: the system bundle and the extra
// bundle of the deployment settings. Empty when neither can be read.
std::string trustedCertificates();
// Sets the verification options on an easy handle (CURL*) and limits it to http and
// https (also across redirects); the returned blob text
// must outlive the transfer. False when no trusted certificates could be loaded
// (libcurl's defaults are then used; they still verify).
bool applyServerVerification(void* curl, std::string& trustStorage);

// Runs one transfer on an easy handle (CURL*) on the calling thread. The transfer's
// callbacks run at least every pollMs, so a flag they read (cancel, time-outs) takes
// effect promptly even while the server sends nothing. Returns the CURLcode.
int perform(void* curl, int pollMs = 100);

// A file written by a transfer (CreateFileW-like, on a Windows path).
class TransferFile {
 public:
  TransferFile() = default;
  ~TransferFile() { close(); }
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;

  // Always a new empty file (CREATE_ALWAYS). False with GetLastError() set on failure.
  bool create(const std::wstring& path);
  // Opens the file, creating it when missing (OPEN_ALWAYS), positioned at its end.
  bool openForAppend(const std::wstring& path);
  // True only when all bytes were written.
  bool write(const void* data, std::size_t length);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // Size of the file at path; false when it cannot be read (size unchanged).
  static bool sizeOf(const std::wstring& path, std::int64_t& size);

 private:
  bool openWith(const std::wstring& path, int flags);
  int fd_ = -1;
};

}  // namespace http

class CHttpClient {
 public:
  class IHttpClientSink {
   public:
    virtual ~IHttpClientSink() = default;
    // stage: 0 client handle, 1 URL split, 2 connect, 6 request sent, 7 status code.
    virtual void onHttpError(int stage, std::uint32_t systemError) = 0;
    // contentLength is -1 when the server sent none; false ends the request.
    virtual bool onHttpRecvHeader(std::int64_t contentLength, int statusCode) = 0;
    // One block of the body (at most 32768 bytes); false aborts.
    virtual bool onHttpRecvData(const char* data, std::size_t length) = 0;
    virtual void onHttpComplete() = 0;
  };

  static constexpr std::int64_t kReceiveTimeoutMs = 15000;
  static constexpr std::size_t kBlockSize = 32768;

  CHttpClient() = default;
  virtual ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  void setHeader(const std::wstring& name, const std::wstring& value);
  void removeHeader(const std::wstring& name);
  std::map<std::wstring, std::wstring> headers() const { return headers_; }

  bool open(const std::wstring& url, IHttpClientSink* sink);
  bool sendRequest();
  void close();

  // Any thread: the running request (and any request until clearAbort) aborts
  // promptly, as if its connection had been closed.
  void abort() { abort_ = true; }
  void clearAbort() { abort_ = false; }
  bool abortRequested() const { return abort_.load(); }

  // The receive time-out: the request fails when no data arrives for this long.
  void setReceiveTimeoutMs(std::int64_t ms) { receiveTimeoutMs_ = ms; }

  std::wstring host() const { return host_; }
  unsigned short port() const { return port_; }
  std::wstring path() const { return path_; }
  bool isHttps() const { return isHttps_; }

 private:
  void* internet_ = nullptr;  // CURL*
  std::wstring host_;
  unsigned short port_ = 0;
  std::wstring path_;
  bool isHttps_ = false;
  IHttpClientSink* sink_ = nullptr;
  std::map<std::wstring, std::wstring> headers_;
  std::wstring scheme_;
  std::atomic<bool> abort_{false};
  std::atomic<std::int64_t> receiveTimeoutMs_{kReceiveTimeoutMs};
};

}  // namespace utility
