/*
 * Fetches the emulator installer and hands it on only once it has passed the Authenticode check.
 * realDownloadPlayer fixes the target path for the run and accepts a signed cached file at once;
 * otherwise it queues a run for a worker thread. Each run tries two CHttpDownloader objects on the
 * primary and spare URLs into a ".tmp" file, then falls back to libcurl into ".tmpcur". Every
 * result is checked and deleted if rejected, and renamed onto the installer path if accepted.
 * Progress, success and failure reach the UI thread through host_ callbacks posted by ownerKey,
 * and stop() sets stopping_, which every post and attempt checks.
 */
#include "acquire/installer_download.h"

#include <chrono>

#include "acquire/config_imp.h"
#include "telemetry/events.h"
#include "utility/authenticode.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/ufile.h"

// ---- Authenticode ----

bool checkFileSignature(const std::wstring& path) { return checkFileSignature(path, nullptr); }

// reason receives the result name even when the check passes, so callers can always use it.
bool checkFileSignature(const std::wstring& path, std::wstring* reason) {
  utility::authenticode::Verdict verdict = utility::authenticode::verifyFile(path);
  if (reason != nullptr) *reason = utility::ansiToWide(utility::authenticode::resultName(verdict.result));
  if (!verdict.ok()) {
    writeLog("QrDownloaderModel::checkFileSignature", __LINE__, L"signature check failed: %s (%s) file = %s",
             utility::ansiToWide(utility::authenticode::resultName(verdict.result)).c_str(),
             utility::utf8ToWide(verdict.detail).c_str(), path.c_str());
  }
  return verdict.ok();
}

// ---- InstallerDownload ----

InstallerDownload::~InstallerDownload() { stop(); }

// Falls back to the current tick count when the catalogue has no version, so the name is never
// empty in its version part.
std::wstring InstallerDownload::computeInstallerPath() const {
  std::wstring folder = host_.downloadFolder ? host_.downloadFolder() : std::wstring();
  std::wstring version = host_.catalogue ? host_.catalogue().playerVersion : std::wstring();
  // The catalogue may not have answered yet (the built-in URL is in use): the file
  // still gets a version, the same stand-in the catalogue step uses.
  if (version.empty()) version = std::to_wstring(utility::machine::tickCount());
  return ConfigImp::instance().getInstallerFilePath(folder, version);
}

// Before realDownloadPlayer has fixed a path, this recomputes one without the tick fallback. An
// empty version then gives a name such as "zeruzu_.exe".
std::wstring InstallerDownload::installerFilePath() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fixedPath_.empty()) return fixedPath_;
  }
  std::wstring folder = host_.downloadFolder ? host_.downloadFolder() : std::wstring();
  std::wstring version = host_.catalogue ? host_.catalogue().playerVersion : std::wstring();
  return ConfigImp::instance().getInstallerFilePath(folder, version);
}

bool InstallerDownload::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

// A rejected file is removed right away, and the failure event's reason is prefixed with
// "cached_signature_" or "signature_" depending on where the file came from.
bool InstallerDownload::acceptInstaller(const std::wstring& path, bool cached) {
  std::wstring reason;
  if (checkFileSignature(path, &reason)) return true;
  writeLog("QrDownloaderModel::acceptInstaller", __LINE__, L"%s installer rejected, deleted: %s",
           cached ? L"cached" : L"downloaded", path.c_str());
  utility::ufile::removeFile(path);
  events::raiseFailure(events::kDownloadFail, (cached ? L"cached_signature_" : L"signature_") + reason);
  return false;
}

void InstallerDownload::realDownloadPlayer() {
  const char* fn = "QrDownloaderModel::realDownloadPlayer";
  // The name is fixed here, once per run: the file downloaded is the file the
  // install worker runs and the file the teardown deletes, whatever the catalogue
  // says later.
  std::wstring path = computeInstallerPath();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fixedPath_ = path;
  }
  if (!utility::ufile::fileExists(path)) {
    writeLog(fn, __LINE__, L"no cache");
  } else {
    writeLog(fn, __LINE__, L"installer has downloaded");
    if (acceptInstaller(path, true)) {
      writeLog(fn, __LINE__, L"file sign ok");
      // The cached path calls onDownloadSuccess directly on the calling thread, not through the UI
      // dispatcher.
      if (host_.onDownloadSuccess) (*host_.onDownloadSuccess)();
      events::raise(events::kDownloadSuccess, events::Wake::Yes);
      return;
    }
  }
  // Queue the run; the download thread takes it once the current run has ended.
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  // queuedRuns_ counts requests. A request made while a run is active is taken by the same thread
  // after that run ends, so there is never more than one download thread.
  ++queuedRuns_;
  if (running_) {
    wake_.notify_all();
    return;
  }
  running_ = true;
  worker_.stop(kWorkerStopMs);  // the previous thread has left its loop
  if (!worker_.start(new utility::MemberFuncRunable<InstallerDownload>(this, &InstallerDownload::runQueue))) {
    // When the thread cannot start, the flags are cleared so that a later request can try again.
    running_ = false;
    queuedRuns_ = 0;
    writeLog(fn, __LINE__, L"download thread busy");
  }
}

// The count is checked and decremented under the lock, but the download runs outside it, so stop()
// and new requests never wait for a transfer. running_ is cleared under the same lock
// realDownloadPlayer reads, so a request either sees it true and is taken by this loop, or sees it
// false and starts a thread.
void InstallerDownload::runQueue() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queuedRuns_ == 0 || stopping_) {
        queuedRuns_ = 0;
        running_ = false;
        return;
      }
      --queuedRuns_;
    }
    threadDownloadPlayerByIE();
  }
}

// Waits up to ms and returns early once stopping_ is set; stop() notifies wake_ for that.
void InstallerDownload::pause(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void InstallerDownload::threadDownloadPlayerByIE() {
  const char* fn = "QrDownloaderModel::_threadDownloadPlayerByIE";
  writeLog(fn, __LINE__, L"_threadDownloadPlayer by ie");
  std::wstring folder = host_.downloadFolder ? host_.downloadFolder() : std::wstring();
  if (!utility::ufile::fileExists(folder)) utility::ufile::makeDir(folder);
  lastProgressTick_ = 0;
  // Offline, the run waits once for offlinePauseMs_ and then tries anyway.
  if (!utility::machine::isNetworkConnected()) pause(offlinePauseMs_.load());

  std::wstring path = installerFilePath();
  CatalogueValues values = host_.catalogue ? host_.catalogue() : CatalogueValues();
  std::uint32_t started = utility::machine::tickCount();
  bool ok = downloadByUrl(path);
  std::uint32_t elapsedMs = utility::machine::tickCount() - started;
  if (ok) postSuccess();
  // Elapsed time is rounded up to whole 30-second steps for the log, e.g. 45000 ms gives 45 s and
  // then 60.
  int elapse = static_cast<int>(((elapsedMs / 1000) + 29) / 30 * 30);
  writeLog(fn, __LINE__, L"ie download finished, success = %d, elapse = %d", ok ? 1 : 0, elapse);
  // After stop() no curl fallback runs and no failure is posted.
  if (ok || stopping_) return;

  // libcurl cannot resume: it writes a file of its own, which takes the installer's
  // name only once it is complete, large enough and signed.
  writeLog(fn, __LINE__, L"download player by curl");
  std::wstring curlFile = path + L".tmpcur";
  std::string url = utility::wideToAnsi(values.playerUrl);
  // Reports are marked as coming from curl, so they stop at 99 percent until postSuccess.
  bool ret = curl_.downloadFile(curlFile, url, [this](int, double received, double total) {
    postProgress(static_cast<std::int64_t>(received), static_cast<std::int64_t>(total), true);
  });
  writeLog(fn, __LINE__, L"download player by curl end. ret :%d", ret ? 1 : 0);
  if (!ret) {
    utility::ufile::removeFile(curlFile);  // a partial body is of no use: curl starts at byte 0
    postFail();
    return;
  }
  std::int64_t size = 0;
  utility::ufile::getFileSize(curlFile, size);
  if (size < kMinCurlSize) {
    writeLog(fn, __LINE__, L"package too small");  // set aside as ".tmpcur"
    postFail();
    return;
  }
  // The move runs only after the signature check has passed; a rejected file was already deleted
  // by acceptInstaller.
  if (!acceptInstaller(curlFile, false) ||
      !utility::ufile::moveFile(curlFile, path,
                                utility::ufile::kMoveFileReplaceExisting | utility::ufile::kMoveFileCopyAllowed)) {
    postFail();
    return;
  }
  postSuccess();
}

// Passing this as the listener routes the CHttpDownloader progress to onDownloadProgress. The
// spare URL is tried only after the primary attempt fails.
bool InstallerDownload::downloadByUrl(const std::wstring& path) {
  const char* fn = "QrDownloaderModel::_downloadByUrl";
  percent_ = 0;
  CatalogueValues values = host_.catalogue ? host_.catalogue() : CatalogueValues();
  writeLog(fn, __LINE__, L"start download player playerurl is %s", values.playerUrl.c_str());
  std::wstring temporary = path + L".tmp";
  // An attempt counts only when its file is complete and signed; a file that fails
  // the check is deleted, so the next attempt starts it afresh.
  auto attempt = [&](utility::CHttpDownloader& downloader, const std::wstring& url) {
    return !stopping_ && downloader.download2file(url, temporary, this, true) && acceptInstaller(temporary, false);
  };
  if (!attempt(first_, values.playerUrl)) {
    writeLog(fn, __LINE__, L"download 1 error");
    writeLog(fn, __LINE__, L"start download player 2 playerurl is %s", values.playerUrlSpare.c_str());
    if (!attempt(second_, values.playerUrlSpare)) {
      writeLog(fn, __LINE__, L"download 2 error");
      return false;
    }
  }
  // An older installer at the final path is replaced; the move can fall back to a copy.
  if (!utility::ufile::moveFile(temporary, path,
                                utility::ufile::kMoveFileReplaceExisting | utility::ufile::kMoveFileCopyAllowed))
    return false;
  writeLog(fn, __LINE__, L"download file success file = %s", path.c_str());
  return true;
}

// Returns false once stopping_ is set. Otherwise reports are throttled to kProgressIntervalMs. An
// unknown total (-1) becomes kUnknownTotal, or received + 1024 once received reaches it, so the
// derived percent stays below 100.
bool InstallerDownload::onDownloadProgress(const char*, std::size_t, std::int64_t received, std::int64_t total) {
  if (stopping_) return false;
  std::uint32_t now = utility::machine::tickCount();
  if (now - lastProgressTick_ < kProgressIntervalMs) return true;
  lastProgressTick_ = now;
  if (total == -1) total = received >= kUnknownTotal ? received + 1024 : kUnknownTotal;
  postProgress(received, total, false);
  return true;
}

// The values, the callback pointer and percent_'s address are captured by copy, and the percent is
// computed on the UI thread. Example: received 50 of 200 gives 25. The byte counts passed on are
// cut to 32 bits.
void InstallerDownload::postProgress(std::int64_t received, std::int64_t total, bool fromCurl) {
  if (stopping_) return;
  Notification<int, int, int>* callback = host_.onDownloadProgress;
  std::atomic<int>* percentStore = &percent_;
  utility::UiDispatcher::post(host_.ownerKey, [=] {
    int percent = total > 0 ? static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100.0) : 0;
    // The curl path signals completion itself when the transfer has ended.
    if (fromCurl && percent >= 100) percent = 99;
    percentStore->store(percent);
    if (callback) (*callback)(percent, static_cast<int>(static_cast<std::uint32_t>(received)),
                              static_cast<int>(static_cast<std::uint32_t>(total)));
  });
}

void InstallerDownload::postSuccess() {
  if (stopping_) return;
  // The callback pointer is read when the post is made, not when it runs.
  Notification<>* callback = host_.onDownloadSuccess;
  utility::UiDispatcher::post(host_.ownerKey, [callback] {
    if (callback) (*callback)();
  });
}

void InstallerDownload::postFail() {
  if (stopping_) return;
  Notification<>* callback = host_.onDownloadFail;
  utility::UiDispatcher::post(host_.ownerKey, [callback] {
    if (callback) (*callback)();
  });
}

// The package counts as right when the ".curl" file exists and is at least kMinPackageSize bytes.
// If its size cannot be read, it is still accepted.
bool InstallerDownload::isInstallPackageIsRight() const {
  const char* fn = "QrDownloaderModel::isInstallPackageIsRight";
  std::wstring path = installerFilePath() + L".curl";
  if (!utility::ufile::fileExists(path)) {
    writeLog(fn, __LINE__, L"not exist");
    return false;
  }
  std::int64_t size = 0;
  if (utility::ufile::getFileSize(path, size) && size < kMinPackageSize) {
    writeLog(fn, __LINE__, L"tool small");
    return false;
  }
  return true;
}

// After stop(), the cancel and abort flags are cleared so the same downloaders can run again.
// Clearing fixedPath_ makes the next realDownloadPlayer compute a fresh name.
void InstallerDownload::resetForTest() {
  stop();
  curl_.resetCancel();
  first_.clearAbort();
  second_.clearAbort();
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
  fixedPath_.clear();
}

// Order matters: stopping_ is set and the queue cleared under the lock first, so runQueue exits
// after its current run. Then pause() is woken and all three downloaders are cancelled so a
// running transfer returns, and only then does the worker get stopped and waited for. The
// destructor calls this, so no thread outlives the object.
void InstallerDownload::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queuedRuns_ = 0;
  }
  wake_.notify_all();
  curl_.cancel();
  first_.abort();
  second_.abort();
  worker_.requestStop();
  worker_.stop(kWorkerStopMs);
  first_.cancelDownload(utility::CHttpDownloader::kCancelWaitMs);
  second_.cancelDownload(utility::CHttpDownloader::kCancelWaitMs);
}
