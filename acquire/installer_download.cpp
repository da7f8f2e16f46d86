#include "acquire/installer_download.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "acquire/config_imp.h"
#include "telemetry/events.h"
#include "utility/codec.h"
#include "utility/file_handle.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/ufile.h"

// ---- Authenticode ----

namespace {

constexpr unsigned kNoMatch = 0x80092009;     // CRYPT_E_NO_MATCH
constexpr unsigned kNotFound = 0x80092004;    // CRYPT_E_NOT_FOUND
constexpr unsigned kBadEncoding = 0x80093102; // CRYPT_E_ASN1_BADTAG

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The embedded PKCS #7 blob of a PE image (the security directory's first
// WIN_CERTIFICATE of type PKCS_SIGNED_DATA); false when there is none.
bool findSignatureBlob(const unsigned char* data, std::size_t size, const unsigned char*& blob, std::size_t& length) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  std::size_t pe = le32(data + 0x3C);
  if (pe > size || size - pe < 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  std::size_t optional = pe + 24;
  std::size_t optionalSize = le16(data + pe + 20);
  if (optionalSize > size - optional || optionalSize < 2) return false;
  std::uint16_t magic = le16(data + optional);
  std::size_t dirs = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
  if (dirs == 0 || optionalSize < dirs) return false;
  std::uint32_t count = le32(data + optional + dirs - 4);
  if (count < 5 || optionalSize < dirs + 5 * 8) return false;
  const unsigned char* security = data + optional + dirs + 4 * 8;
  std::size_t offset = le32(security);
  std::size_t dirSize = le32(security + 4);
  if (offset == 0 || dirSize < 8 || offset > size || dirSize > size - offset) return false;
  std::size_t certLength = le32(data + offset);
  std::uint16_t type = le16(data + offset + 6);
  if (type != 0x0002 || certLength < 8 || certLength > dirSize) return false;
  blob = data + offset + 8;
  length = certLength - 8;
  return true;
}

}  // namespace

bool checkFileSignature(const std::wstring& path) {
  utility::MappedFile file;
  const unsigned char* blob = nullptr;
  std::size_t length = 0;
  if (!file.open(path) || file.data() == nullptr || !findSignatureBlob(file.data(), file.size(), blob, length)) {
    std::printf("CryptQueryObject failed with %x\n", kNoMatch);
    return false;
  }
  const unsigned char* cursor = blob;
  PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, static_cast<long>(length));
  if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
    std::printf("CryptQueryObject failed with %x\n", kBadEncoding);
    PKCS7_free(p7);
    return false;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  PKCS7_SIGNER_INFO* signer = signers != nullptr ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
  if (signer == nullptr || signer->issuer_and_serial == nullptr) {
    std::printf("CryptMsgGetParam failed with %x\n", kNotFound);
    PKCS7_free(p7);
    return false;
  }
  STACK_OF(X509)* certs = p7->d.sign->cert;
  bool found = false;
  for (int i = 0; certs != nullptr && i < sk_X509_num(certs) && !found; ++i) {
    X509* cert = sk_X509_value(certs, i);
    found = X509_NAME_cmp(X509_get_issuer_name(cert), signer->issuer_and_serial->issuer) == 0 &&
            ASN1_INTEGER_cmp(X509_get_serialNumber(cert), signer->issuer_and_serial->serial) == 0;
  }
  PKCS7_free(p7);
  if (!found) {
    std::printf("CertFindCertificateInStore failed with %x\n", kNotFound);
    return false;
  }
  std::printf("Signer Certificate:\n\n");
  std::printf("\n");
  return true;
}

// ---- InstallerDownload ----

InstallerDownload::~InstallerDownload() { stop(); }

std::wstring InstallerDownload::installerFilePath() const {
  std::wstring folder = host_.downloadFolder ? host_.downloadFolder() : std::wstring();
  std::wstring version = host_.catalogue ? host_.catalogue().playerVersion : std::wstring();
  return ConfigImp::instance().getInstallerFilePath(folder, version);
}

bool InstallerDownload::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void InstallerDownload::realDownloadPlayer() {
  const char* fn = "QrDownloaderModel::realDownloadPlayer";
  std::wstring path = installerFilePath();
  if (!utility::ufile::fileExists(path)) {
    writeLog(fn, __LINE__, L"no cache");
  } else {
    writeLog(fn, __LINE__, L"installer has downloaded");
    if (checkFileSignature(path)) {
      writeLog(fn, __LINE__, L"file sign ok");
      if (host_.onDownloadSuccess) (*host_.onDownloadSuccess)();
      events::raise(events::kDownloadSuccess, events::Wake::Yes);
      return;
    }
  }
  // Queue the run; the download thread takes it once the current run has ended.
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  ++queuedRuns_;
  if (running_) {
    wake_.notify_all();
    return;
  }
  running_ = true;
  worker_.stop(kWorkerStopMs);  // the previous thread has left its loop
  if (!worker_.start(new utility::MemberFuncRunable<InstallerDownload>(this, &InstallerDownload::runQueue))) {
    running_ = false;
    queuedRuns_ = 0;
    writeLog(fn, __LINE__, L"download thread busy");
  }
}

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
  if (!utility::machine::isNetworkConnected()) pause(offlinePauseMs_.load());

  std::wstring path = installerFilePath();
  std::uint32_t started = utility::machine::tickCount();
  bool ok = downloadByUrl(path);
  std::uint32_t elapsedMs = utility::machine::tickCount() - started;
  if (ok) postSuccess();
  int elapse = static_cast<int>(((elapsedMs / 1000) + 29) / 30 * 30);
  writeLog(fn, __LINE__, L"ie download finished, success = %d, elapse = %d", ok ? 1 : 0, elapse);
  if (ok || stopping_) return;

  writeLog(fn, __LINE__, L"download player by curl");
  std::string url = utility::wideToAnsi(host_.catalogue ? host_.catalogue().playerUrl : std::wstring());
  bool ret = curl_.downloadFile(path, url, [this](int, double received, double total) {
    postProgress(static_cast<std::int64_t>(received), static_cast<std::int64_t>(total), true);
  });
  writeLog(fn, __LINE__, L"download player by curl end. ret :%d", ret ? 1 : 0);
  if (!ret) {
    postFail();
    return;
  }
  std::int64_t size = 0;
  utility::ufile::getFileSize(path, size);
  if (size >= kMinCurlSize) {
    postSuccess();
    return;
  }
  writeLog(fn, __LINE__, L"package too small");
  utility::ufile::moveFile(path, path + L".tmpcur", utility::ufile::kMoveFileReplaceExisting | utility::ufile::kMoveFileCopyAllowed);
  postFail();
}

bool InstallerDownload::downloadByUrl(const std::wstring& path) {
  const char* fn = "QrDownloaderModel::_downloadByUrl";
  percent_ = 0;
  CatalogueValues values = host_.catalogue ? host_.catalogue() : CatalogueValues();
  writeLog(fn, __LINE__, L"start download player playerurl is %s", values.playerUrl.c_str());
  std::wstring temporary = path + L".tmp";
  if (stopping_ || !first_.download2file(values.playerUrl, temporary, this, true)) {
    writeLog(fn, __LINE__, L"download 1 error");
    writeLog(fn, __LINE__, L"start download player 2 playerurl is %s", values.playerUrlSpare.c_str());
    if (stopping_ || !second_.download2file(values.playerUrlSpare, temporary, this, true)) {
      writeLog(fn, __LINE__, L"download 2 error");
      return false;
    }
  }
  if (!utility::ufile::moveFile(temporary, path,
                                utility::ufile::kMoveFileReplaceExisting | utility::ufile::kMoveFileCopyAllowed))
    return false;
  writeLog(fn, __LINE__, L"download file success file = %s", path.c_str());
  return true;
}

bool InstallerDownload::onDownloadProgress(const char*, std::size_t, std::int64_t received, std::int64_t total) {
  if (stopping_) return false;
  std::uint32_t now = utility::machine::tickCount();
  if (now - lastProgressTick_ < kProgressIntervalMs) return true;
  lastProgressTick_ = now;
  if (total == -1) total = received >= kUnknownTotal ? received + 1024 : kUnknownTotal;
  postProgress(received, total, false);
  return true;
}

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
