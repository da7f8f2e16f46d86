// The installer download: reuse a cached full installer whose signature verifies, or
// download it on the model's download thread (two resuming attempts with the two HTTP
// downloaders into ".tmp", then libcurl into ".tmpcur"), with progress and the
// outcome posted to the UI thread under the model's owner key. A file takes the
// installer's name only when it is complete and its signature verifies.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "acquire/curl_downloader.h"
#include "acquire/notification.h"
#include "acquire/remote_config.h"
#include "utility/http_downloader.h"
#include "utility/task.h"

// True when the file's Authenticode signature verifies: the image digest matches the
// signed one, the chain leads to a trusted root (the system's plus CORVANE_CA_BUNDLE)
// and the signer is the deployment's installer publisher. Failures are logged;
// reason (optional) receives the short name of the result ("unsigned", ...).
bool checkFileSignature(const std::wstring& path);
bool checkFileSignature(const std::wstring& path, std::wstring* reason);

class InstallerDownload : public utility::CHttpDownloader::IHttpDownloadSink {
 public:
  struct Host {
    const void* ownerKey = nullptr;                    // the model's dispatcher key
    std::function<std::wstring()> downloadFolder;      // the install folder
    std::function<CatalogueValues()> catalogue;        // URLs and version
    Notification<int, int, int>* onDownloadProgress = nullptr;
    Notification<>* onDownloadSuccess = nullptr;
    Notification<>* onDownloadFail = nullptr;
  };

  static constexpr std::uint32_t kProgressIntervalMs = 1000;
  static constexpr std::int64_t kUnknownTotal = 300000000;
  static constexpr std::int64_t kMinCurlSize = 1048576;         // 1 MiB
  static constexpr std::int64_t kMinPackageSize = 4194304;      // 4 MiB
  static constexpr std::int64_t kOfflinePauseMs = 1000;
  static constexpr std::int64_t kWorkerStopMs = 1000;

  InstallerDownload() = default;
  explicit InstallerDownload(Host host) : host_(std::move(host)) {}
  ~InstallerDownload() override;
  void setHost(Host host) { host_ = std::move(host); }

  // UI thread. A run requested while another is active starts when it has ended.
  void realDownloadPlayer();
  // The download thread's body for one run, and the two resuming attempts.
  void threadDownloadPlayerByIE();
  bool downloadByUrl(const std::wstring& path);
  bool isInstallPackageIsRight() const;

  // The installer's file: fixed by realDownloadPlayer for its run (the run downloads,
  // the install worker runs and the teardown deletes this one file); before any run,
  // the name from the current catalogue values.
  std::wstring installerFilePath() const;
  int currentPercent() const { return percent_.load(); }
  bool busy() const;

  // Teardown: ends the running transfer and the queued runs, waits for the download
  // thread (kWorkerStopMs) and for each downloader (2000 ms). Posts nothing after.
  void stop();

  // The resuming attempts report here (download thread).
  bool onDownloadProgress(const char* data, std::size_t length, std::int64_t received,
                          std::int64_t total) override;

  utility::CHttpDownloader& firstDownloader() { return first_; }
  utility::CHttpDownloader& secondDownloader() { return second_; }
  CvCurlDownloader& curl() { return curl_; }
  void setOfflinePauseForTest(std::int64_t ms) { offlinePauseMs_ = ms; }
  // After stop(): usable again, with no installer name fixed.
  void resetForTest();

 private:
  void runQueue();
  std::wstring computeInstallerPath() const;
  // Verifies an installer before it is reused or reported as downloaded; a file that
  // fails is deleted, logged and reported with its "failure_reason".
  bool acceptInstaller(const std::wstring& path, bool cached);
  void postProgress(std::int64_t received, std::int64_t total, bool fromCurl);
  void postSuccess();
  void postFail();
  void pause(std::int64_t ms);

  Host host_;
  utility::CHttpDownloader first_;
  utility::CHttpDownloader second_;
  CvCurlDownloader curl_;
  utility::WorkerThread worker_;
  std::uint32_t lastProgressTick_ = 0;  // download thread only
  std::atomic<int> percent_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> offlinePauseMs_{kOfflinePauseMs};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  int queuedRuns_ = 0;
  std::wstring fixedPath_;
  bool running_ = false;
};
