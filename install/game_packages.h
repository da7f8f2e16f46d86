// The game-package worker of the main window: downloads every package file of the
// campaign, sets the emulator's resolution, installs each package into emulator
// instance 0 through the console program, creates the game's desktop shortcut, and
// finally asks the window to start the emulator on the last package and leave.
//
// The worker never touches the window: it posts tasks with the window's owner key,
// and each task calls the window through IGamePackageView on the UI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "acquire/app_record.h"
#include "acquire/curl_downloader.h"
#include "utility/http_downloader.h"
#include "utility/task.h"
#include "utility/wintypes.h"

// What the main window does for each posted task (UI thread).
class IGamePackageView {
 public:
  virtual ~IGamePackageView() = default;
  // The next package's download begins (currentApkIndex + 1).
  virtual void onNextPackage() = 0;
  // WinINet download progress, at most one report a second plus the final one.
  virtual void onPackageProgress(std::int64_t received, std::int64_t total) = 0;
  // libcurl fallback progress in percent.
  virtual void onCurlProgress(int percent) = 0;
  // The downloads are over; the install pass begins.
  virtual void onInstallPhase() = 0;
  // Everything is done: start the emulator on lastPackage (startEmulatorWithPackage)
  // and end the installer.
  virtual void onStartAndLeave(const std::wstring& lastPackage) = 0;
};

struct GamePackageJob {
  std::wstring installPath;  // ends with a backslash
  AppList apps;              // the worker's own copy
  std::wstring shortcutName;
  std::wstring runAppPackage;
};

class GamePackageWorker : public utility::CHttpDownloader::IHttpDownloadSink {
 public:
  static constexpr std::int64_t kMinimumPackageBytes = 1048576;  // 1 MiB
  static constexpr utility::DWORD kInstallWaitMs = 120000;
  static constexpr int kInstallPhasePauseMs = 500;
  static constexpr std::uint32_t kProgressIntervalMs = 1000;
  static constexpr int kAbortRepeatMs = 100;

  GamePackageWorker(IGamePackageView* view, const void* ownerKey);
  ~GamePackageWorker() override;

  // startApkDownload: runs the job on the worker thread (once per worker).
  bool start(const GamePackageJob& job);
  // Ends the worker: the running download fails at once, no later download, retry,
  // console command or task follows. Waits up to timeoutMs for the thread. A stop is
  // final for this object.
  bool stop(std::int64_t timeoutMs);
  bool stopRequested() const { return stopRequested_.load(); }

  // _threadDownloadApk, on the calling thread.
  void run(const GamePackageJob& job);

  bool onDownloadProgress(const char* data, std::size_t length, std::int64_t received,
                          std::int64_t total) override;

  // Test seam: the pause after the install-phase task (500 ms in the product).
  void setInstallPhasePauseForTest(int ms) { installPhasePauseMs_ = ms; }

 private:
  void downloadPackage(const AppRecord& record, const std::wstring& file);
  // Sleeps up to ms; true when a stop came first.
  bool pauseUnlessStopped(int ms);

  IGamePackageView* view_;
  const void* ownerKey_;
  utility::WorkerThread worker_;
  utility::CHttpDownloader apkDownloader_;
  // Its cancel stays set once stop() sets it, so a fallback that starts after the
  // stop fails at once as well.
  CvCurlDownloader curlDownloader_;
  // A new WinINet download forgets an earlier abort, so the worker reads this flag
  // itself before every step and in every progress report.
  std::atomic<bool> stopRequested_{false};
  bool runEnded_ = true;  // under stopMutex_
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  std::atomic<std::uint32_t> lastReportTick_{0};
  std::atomic<int> installPhasePauseMs_{kInstallPhasePauseMs};
};

// installPath + "\" + name + ".xapk" or ".apk", the name made safe as a file name.
std::wstring packageFilePath(const std::wstring& installPath, const AppRecord& record);

// The console command that sets emulator instance 0's resolution; waits without limit.
void setEmulatorResolution(const std::wstring& installPath, const std::wstring& resolution);

// The campaign game's desktop shortcut and the "shortcut" key of data.ini, when the
// shortcut name is set and its icon exists in the settings folder.
void createApkShortCut(const std::wstring& installPath, const std::wstring& shortcutName,
                       const std::wstring& runAppPackage);

// The start-and-leave task's start: qrhost.exe with "package=" + lastPackage.
void startEmulatorWithPackage(const std::wstring& installPath, const std::wstring& lastPackage);
