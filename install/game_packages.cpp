/*
 * Downloads, installs and launches the campaign's game packages for the main window on a worker
 * thread. start queues run on the worker. run downloads each package to a ".tmp" name and renames
 * only files of at least 1 MiB, applies the last non-empty resolution, pauses, installs each
 * package through the console program, creates the shortcut and posts the start-and-leave task.
 * The window hears of progress only through tasks posted with its owner key. stop sets
 * stopRequested_, cancels both downloaders, repeats the WinINet abort until run reports runEnded_
 * through stopMutex_ and stopSignal_, then stops the thread with whatever time is left.
 */
#include "install/game_packages.h"

#include <algorithm>
#include <chrono>

#include "install/installer_run.h"
#include "utility/codec.h"
#include "utility/disk.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/profile_string.h"
#include "utility/ufile.h"

namespace {
const char* const kWorkerFunction = "QrDownloaderMainFrame::_threadDownloadApk";
}

std::wstring packageFilePath(const std::wstring& installPath, const AppRecord& record) {
  // Download and install both call this function, so they agree on the path; the xapk flag picks
  // the extension.
  return installPath + L"\\" + safeFileName(record.name) + (record.xapk ? L".xapk" : L".apk");
}

void setEmulatorResolution(const std::wstring& installPath, const std::wstring& resolution) {
  if (resolution.empty()) return;
  // The value comes from the campaign: it stays one argument whatever it holds.
  utility::process::execute(installPath + L"\\qrconsole.exe",
                            L"modify --index 0 --resolution " + utility::process::quoteArgument(resolution), false,
                            utility::process::kInfinite);
}

void createApkShortCut(const std::wstring& installPath, const std::wstring& shortcutName,
                       const std::wstring& runAppPackage) {
  // COM needs no start-up here.
  std::wstring dataDir = installPath + L"\\data\\";
  std::wstring name = safeFileName(shortcutName);
  std::wstring icon = dataDir + name + L".ico";
  // With no name or no icon, nothing is created and the ini key is not written either.
  if (shortcutName.empty() || !utility::ufile::fileExists(icon)) return;
  writeLog("QrDownloaderModel::createApkShortCut", __LINE__, L"start create shortcut");
  helper::disk::createShortcut(name, icon, installPath, installPath + L"\\qrhost.exe",
                              utility::process::quoteArgument(L"package=" + runAppPackage));
  std::string ini = utility::wideToAnsi(dataDir + L"data.ini");
  utility::WritePrivateProfileStringA("setting", "shortcut", ansiRoundTripUtf8(name).c_str(), ini.c_str());
}

void startEmulatorWithPackage(const std::wstring& installPath, const std::wstring& lastPackage) {
  utility::process::shell(installPath + L"\\qrhost.exe", utility::process::quoteArgument(L"package=" + lastPackage),
                          true, false);
}

GamePackageWorker::GamePackageWorker(IGamePackageView* view, const void* ownerKey)
    : view_(view), ownerKey_(ownerKey) {}

// A zero timeout cancels everything but does not wait for the run to end.
GamePackageWorker::~GamePackageWorker() { stop(0); }

bool GamePackageWorker::start(const GamePackageJob& job) {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // A stopped worker refuses new jobs. runEnded_ is cleared before queueing, so a stop that
    // arrives now waits for this run.
    if (stopRequested_) return false;
    runEnded_ = false;
  }
  bool started = worker_.start(utility::makeTask([this, job] {
    run(job);
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      runEnded_ = true;
    }
    // The flag is set under the lock before the notification, so stop's predicate sees it when it
    // wakes.
    stopSignal_.notify_all();
  }));
  // A task that was not accepted will never set runEnded_, so it is set here; otherwise stop would
  // wait out its whole timeout.
  if (!started) {
    std::lock_guard<std::mutex> lock(stopMutex_);
    runEnded_ = true;
  }
  return started;
}

bool GamePackageWorker::stop(std::int64_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopRequested_ = true;
  }
  stopSignal_.notify_all();
  worker_.requestStop();
  curlDownloader_.cancel();
  // A WinINet download forgets an abort that came before it began, so the abort is
  // repeated until the run has ended (a transfer that gets data also ends on the flag
  // in onDownloadProgress).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    apkDownloader_.cancelDownload(0);
    std::unique_lock<std::mutex> lock(stopMutex_);
    // Each wait lasts at most kAbortRepeatMs (100 ms), so the abort is reissued every 100 ms until
    // the run ends or the deadline passes.
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kAbortRepeatMs));
    if (stopSignal_.wait_until(lock, slice, [this] { return runEnded_; })) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The worker gets whatever time is left; a 2000 ms timeout with the run ending after 300 ms
  // leaves it about 1700 ms.
  return worker_.stop(left.count() < 0 ? 0 : left.count());
}

bool GamePackageWorker::pauseUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  // Wakes early once stop sets the flag; a negative ms counts as zero.
  return stopSignal_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return stopRequested_.load(); });
}

bool GamePackageWorker::onDownloadProgress(const char*, std::size_t, std::int64_t received, std::int64_t total) {
  // Returning false ends the transfer, so a stop cuts an active download without waiting for the
  // abort.
  if (stopRequested_) return false;  // ends the transfer
  std::uint32_t now = utility::machine::tickCount();
  // Uses unsigned tick differences and reports at most once per kProgressIntervalMs, except that a
  // report with received at or above total always passes, so the final one is never dropped.
  if (now - lastReportTick_.load() < kProgressIntervalMs && received < total) return true;
  lastReportTick_ = now;
  IGamePackageView* view = view_;
  utility::UiDispatcher::post(ownerKey_, [view, received, total] { view->onPackageProgress(received, total); });
  return true;
}

void GamePackageWorker::downloadPackage(const AppRecord& record, const std::wstring& file) {
  std::wstring temp = file + L".tmp";
  // A leftover ".tmp" from an earlier cut transfer is removed, so its bytes cannot mix with this
  // download.
  utility::ufile::removeFile(temp);
  writeLog(kWorkerFunction, __LINE__, L"apkPath:%s", temp.c_str());
  // Two WinINet attempts are made, then libcurl, each only when the previous one failed and no
  // stop came. The size check below decides whether any attempt produced a usable file.
  bool done = apkDownloader_.download2file(record.apkUrl, temp, this, false);
  if (!done && !stopRequested_) {
    writeLog(kWorkerFunction, __LINE__, L"download apk error. try");
    done = apkDownloader_.download2file(record.apkUrl, temp, this, false);
  }
  if (!done && !stopRequested_) {
    writeLog(kWorkerFunction, __LINE__, L"download apk by cvcurl");
    IGamePackageView* view = view_;
    const void* owner = ownerKey_;
    curlDownloader_.downloadFile(temp, utility::wideToAnsi(record.apkUrl), [view, owner](int percent, double, double) {
      utility::UiDispatcher::post(owner, [view, percent] { view->onCurlProgress(percent); });
    });
  }
  if (stopRequested_) {
    writeLog(kWorkerFunction, __LINE__, L"download apk stopped");
    return;  // a cut transfer keeps its ".tmp" name
  }
  std::int64_t size = 0;
  // A file that cannot be measured counts as size 0 and so keeps its ".tmp" name.
  if (!utility::ufile::getFileSize(temp, size)) size = 0;
  writeLog(kWorkerFunction, __LINE__, L"apk size:%ld", static_cast<long>(size));
  // A smaller file is an error page or a cut transfer: it keeps its ".tmp" name.
  if (size >= kMinimumPackageBytes) utility::ufile::moveFile(temp, file, 3);
}

void GamePackageWorker::run(const GamePackageJob& job) {
  IGamePackageView* view = view_;
  std::wstring resolution;
  std::wstring lastPackage;

  for (const AppRecord& record : job.apps) {
    if (stopRequested_) return;
    utility::UiDispatcher::post(ownerKey_, [view] { view->onNextPackage(); });
    // A later record's resolution overrides an earlier one's, so the last non-empty value is
    // applied.
    if (!record.resolution.empty()) resolution = record.resolution;
    downloadPackage(record, packageFilePath(job.installPath, record));
  }
  if (stopRequested_) return;

  if (!resolution.empty()) {
    writeLog(kWorkerFunction, __LINE__, L"setup resolution %s", resolution.c_str());
    setEmulatorResolution(job.installPath, resolution);
  }
  if (stopRequested_) return;
  utility::UiDispatcher::post(ownerKey_, [view] { view->onInstallPhase(); });
  // true means a stop came during the pause, so nothing is installed.
  if (pauseUnlessStopped(installPhasePauseMs_.load())) return;

  std::wstring console = job.installPath + L"\\qrconsole.exe";
  for (const AppRecord& record : job.apps) {
    if (stopRequested_) return;
    std::wstring file = packageFilePath(job.installPath, record);
    // lastPackage ends as the final record's package, whatever the install commands return.
    lastPackage = record.package;
    // Each install waits up to kInstallWaitMs, 120000 ms, before the next package.
    utility::process::execute(
        console, L"installapk --index 0 --filename " + utility::process::quoteArgument(file, true) + L" --wait --hide",
        false, kInstallWaitMs);
  }
  if (stopRequested_) return;

  createApkShortCut(job.installPath, job.shortcutName, job.runAppPackage);
  utility::UiDispatcher::post(ownerKey_, [view, lastPackage] { view->onStartAndLeave(lastPackage); });
}
