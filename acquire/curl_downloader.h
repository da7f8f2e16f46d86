// The installer's HTTPS client on libcurl's easy interface: a GET into memory, a
// JSON post, and a download into a file with throttled progress reports. Each call
// creates its own easy handle and cleans it up before returning; calls on different
// threads are independent. Server certificates are always verified.
//
// A file download ends when the server sends nothing for kLowSpeedTimeMs, or when
// cancel() is called from another thread (read by the transfer's progress callback).
// A memory transfer fails, with the log line "answer larger than N bytes", when the
// answer passes utility::http::kMaxMemoryBodyBytes (utility/http_client.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CvCurlDownloader {
 public:
  // (percent 0..99, received bytes, total bytes), on the downloading thread.
  using ProgressHandler = std::function<void(int percent, double received, double total)>;

  static constexpr long kConnectTimeoutMs = 8000;
  static constexpr long kMemoryTimeoutMs = 8000;
  static constexpr long kMaxRecvSpeed = 20971520;   // bytes per second
  static constexpr long kLowSpeedTimeMs = 60000;    // no byte for this long ends a file download
  static constexpr std::uint32_t kProgressIntervalMs = 1000;

  CvCurlDownloader() = default;

  bool downloadMemory(const std::string& url, std::string& response, const std::vector<std::string>& headers = {});
  bool postRequest(const std::string& body, std::string& response, const std::string& url,
                   const std::vector<std::string>& headers = {});
  bool downloadFile(const std::wstring& path, const std::string& url, ProgressHandler progress = nullptr);

  // Any thread: the running transfer and every later one on this object fail
  // promptly until resetCancel().
  void cancel() { cancelled_ = true; }
  void resetCancel() { cancelled_ = false; }
  bool cancelled() const { return cancelled_.load(); }

  // Test seams: the shipped constants unless set.
  void setTimeoutsForTest(long connectMs, long memoryMs, long lowSpeedTimeMs) {
    connectTimeoutMs_ = connectMs;
    memoryTimeoutMs_ = memoryMs;
    lowSpeedTimeMs_ = lowSpeedTimeMs;
  }

 private:
  // The steps both memory transfers share; setup adds the transfer's own options.
  bool memoryTransfer(const char* fn, const std::string& url, const char* contentType,
                      const std::vector<std::string>& headers, const std::function<void(void*)>& setup,
                      std::string& response);

  std::atomic<bool> cancelled_{false};
  std::atomic<long> connectTimeoutMs_{kConnectTimeoutMs};
  std::atomic<long> memoryTimeoutMs_{kMemoryTimeoutMs};
  std::atomic<long> lowSpeedTimeMs_{kLowSpeedTimeMs};
};
