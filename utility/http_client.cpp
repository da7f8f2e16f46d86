/*
 * Wraps libcurl so that each call makes one GET request. open splits a URL into scheme, host, port
 * and path, and sendRequest rebuilds the URL, sets headers and callbacks, and runs the transfer
 * through http::perform. A stack Request ties the header, body and progress callbacks to the sink.
 * Header blocks are scanned until the final answer, which is neither interim nor a followed
 * redirect; its length and status are reported once, and after that the body goes to the sink in
 * blocks of at most kBlockSize. Every transfer gets its trust text from a per-process cache
 * through applyServerVerification. TransferFile is the POSIX-backed file the downloader writes,
 * and it reports failures through SetLastError.
 */
#include "utility/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "utility/codec.h"
#include "utility/deployment.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/wintypes.h"

namespace utility {

namespace http {

void globalInit() {
  static std::once_flag once;
  // call_once runs curl_global_init exactly once, even when several threads make the first call
  // together; later calls return at once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// Reads the whole file as raw bytes; it returns false only when the file cannot be opened, and
// text is then left untouched.
bool readTextFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  text = data.str();
  return true;
}

// The bundle libcurl would use by default, else the usual Debian location.
std::string systemBundlePath() {
  static std::once_flag once;
  static std::string path;
  // Computed once per process. A throwaway easy handle is asked for its built-in CA path and then
  // freed, and call_once keeps concurrent first callers from racing on path.
  std::call_once(once, [] {
    // curl_easy_init needs the global init to have run first.
    globalInit();
    if (CURL* curl = curl_easy_init()) {
      char* info = nullptr;
      if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &info) == CURLE_OK && info != nullptr) path = info;
      curl_easy_cleanup(curl);
    }
    if (path.empty()) path = "/etc/ssl/certs/ca-certificates.crt";
  });
  return path;
}

}  // namespace

// The system bundle plus the deployment's extra CA, read once per process for each
// extra bundle path (every transfer needs it; the files do not change while we run).
std::string trustedCertificates() {
  static std::mutex mutex;
  static std::string cachedPath;
  static std::string cachedText;
  static bool cached = false;
  std::string extraPath = deployment::caBundle();
  std::lock_guard<std::mutex> lock(mutex);
  // The cache is keyed only on the extra path, so a changed deployment::caBundle() value rebuilds
  // the text, rereading the system bundle as well.
  if (cached && cachedPath == extraPath) return cachedText;

  std::string text;
  std::string system;
  // A missing system bundle leaves text empty, and that empty result is still cached, unlike a
  // missing extra bundle.
  if (readTextFile(systemBundlePath(), system)) text = system;
  bool complete = true;
  if (!extraPath.empty()) {
    std::string extra;
    if (readTextFile(extraPath, extra)) {
      // Starts the extra PEM on its own line when the system text lacks a trailing newline, so an
      // END marker and the next BEGIN marker are not joined.
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += extra;
    } else {
      complete = false;  // try again next time: the file may appear
      writeLog("utility::http::trustedCertificates", __LINE__, L"cannot read CA bundle %s",
               utf8ToWide(extraPath).c_str());
    }
  }
  // While the extra file stays unreadable, nothing is cached, so every call rereads both files and
  // logs again.
  if (complete) {
    cached = true;
    cachedPath = extraPath;
    cachedText = text;
  }
  return text;
}

bool applyServerVerification(void* handle, std::string& trustStorage) {
  CURL* curl = static_cast<CURL*>(handle);
  // Only web transfers: a URL from the network never reads a local file.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Applies the same protocol limit to redirect targets, so a Location header cannot switch the
  // transfer to another scheme.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // Value 2 makes libcurl check that the certificate names the host in the URL.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The caller's string holds the PEM text because the blob below points into it; it must stay
  // alive and unchanged until the transfer ends.
  trustStorage = trustedCertificates();
  // With no text to load, the handle keeps libcurl's own default trust store.
  if (trustStorage.empty()) return false;
  curl_blob blob{};
  blob.data = trustStorage.data();
  blob.len = trustStorage.size();
  // With NOCOPY, libcurl keeps the pointer rather than a copy of the text.
  blob.flags = CURL_BLOB_NOCOPY;
  return curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

// Drives one easy handle through a private multi handle, so that curl_multi_poll returns at least
// every pollMs and the callbacks get a chance to run even on a silent connection. If the multi
// handle cannot be made or the easy handle cannot be added, it falls back to the blocking
// curl_easy_perform.
int perform(void* handle, int pollMs) {
  CURL* curl = static_cast<CURL*>(handle);
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return curl_easy_perform(curl);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return curl_easy_perform(curl);
  }
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      // Any multi-level error is reported as this CURLcode, since the function returns only
      // easy-interface codes.
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int queued = 0;
    // Drains every queued message, and only the DONE message of this handle sets the result.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
        done = true;
      }
    }
    // result stays CURLE_OK on this exit, so callers must check for themselves whether an answer
    // arrived.
    if (!done && running == 0) break;  // ended without a result message
    if (!done) curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
  }
  // The easy handle is detached before the multi handle is freed, so the caller can still reset or
  // clean it up.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return result;
}

// Closes any open descriptor first, maps the Windows-style path to a host path, and gives new
// files mode 0644; O_CLOEXEC keeps the descriptor out of child processes.
bool TransferFile::openWith(const std::wstring& path, int flags) {
  close();
  std::string host = machine::toHostPath(path);
  if (host.empty()) {
    // An empty host path means the mapping failed, and this is reported like a missing folder.
    SetLastError(kErrorPathNotFound);
    return false;
  }
  fd_ = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    int err = errno;
    // Windows tells a missing folder (3) from a missing file (2).
    std::string parent = host.substr(0, host.rfind('/') == std::string::npos ? 0 : host.rfind('/'));
    struct stat st{};
    // Only ENOENT with an unreachable parent becomes path-not-found; every other errno goes
    // through winErrorFromErrno.
    bool folderMissing = err == ENOENT && !parent.empty() && ::stat(parent.c_str(), &st) != 0;
    SetLastError(folderMissing ? kErrorPathNotFound : winErrorFromErrno(err));
    return false;
  }
  return true;
}

// O_TRUNC empties a file that already exists.
bool TransferFile::create(const std::wstring& path) { return openWith(path, O_RDWR | O_CREAT | O_TRUNC); }

bool TransferFile::openForAppend(const std::wstring& path) {
  if (!openWith(path, O_RDWR | O_CREAT)) return false;
  // Seeking once to the end positions later writes after the existing bytes; the flags do not
  // include O_APPEND.
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    SetLastError(winErrorFromErrno(errno));
    // On failure the descriptor is closed, so the object never stays open at an unknown position.
    close();
    return false;
  }
  return true;
}

// Loops because write may store only part of the buffer; for example, if 20000 of 32768 bytes are
// written, the next pass writes the remaining 12768 from p + 20000.
bool TransferFile::write(const void* data, std::size_t length) {
  if (fd_ < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write sets no errno, so it is reported as a write fault.
      SetLastError(n < 0 ? winErrorFromErrno(errno) : kErrorWriteFault);
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void TransferFile::close() {
  // Safe to call repeatedly; -1 marks the object as closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TransferFile::sizeOf(const std::wstring& path, std::int64_t& size) {
  std::string host = machine::toHostPath(path);
  struct stat st{};
  // Directories and other non-regular files give false, and size is left unchanged.
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::int64_t>(st.st_size);
  return true;
}

}  // namespace http

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one request share.
struct Request {
  CURL* curl = nullptr;
  CHttpClient::IHttpClientSink* sink = nullptr;
  // Points at the client's abort flag, which onProgress reads on each call.
  const std::atomic<bool>* abort = nullptr;
  std::int64_t receiveTimeoutMs = CHttpClient::kReceiveTimeoutMs;
  // Updated by the header and body callbacks, and set at request start, so connecting also counts
  // toward the receive time-out.
  Clock::time_point lastActivity;
  // Set by a Location line and cleared at the blank line that ends each header block, so it
  // describes only the current response.
  bool sawLocation = false;
  // Once true, further header lines are trailers and body bytes go to the sink.
  bool headersDone = false;
  bool declined = false;      // the sink ended the request
  bool statusFailed = false;  // no status code could be read
  bool timedOut = false;
  bool aborted = false;
};

// prefix must be lowercase, because only the text is folded; for example, "Location: /x" matches
// "location:".
bool startsWithNoCase(const char* text, std::size_t length, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  if (length < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// libcurl calls this once per header line, including each status line and the blank line that ends
// every response's header block; returning anything other than length aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t length = size * count;
  r->lastActivity = Clock::now();
  if (r->headersDone) return length;  // trailers
  if (startsWithNoCase(data, length, "location:")) r->sawLocation = true;
  // A line is blank when it is either a lone CRLF or a lone LF.
  bool blank = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
  if (!blank) return length;

  long status = 0;
  if (curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0) {
    r->statusFailed = true;
    return 0;
  }
  // For example, a 100 Continue block is skipped, and the next block's blank line is examined
  // again.
  bool interim = status / 100 == 1;
  // A 3xx answer without a Location line is not followed, so it is treated as the final answer and
  // reaches the sink.
  bool redirect = status / 100 == 3 && r->sawLocation;  // followed by libcurl
  r->sawLocation = false;
  if (interim || redirect) return length;

  r->headersDone = true;
  curl_off_t contentLength = -1;
  if (curl_easy_getinfo(r->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength) != CURLE_OK) contentLength = -1;
  // Both an unknown length and a failed query reach the sink as -1.
  if (contentLength < 0) contentLength = -1;
  if (!r->sink->onHttpRecvHeader(static_cast<std::int64_t>(contentLength), static_cast<int>(status))) {
    // declined lets sendRequest tell a sink refusal from a network failure and skip onHttpError.
    r->declined = true;
    return 0;
  }
  writeLog("utility::CHttpClient::sendRequest", __LINE__, L"total %lld", static_cast<long long>(contentLength));
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t length = size * count;
  r->lastActivity = Clock::now();
  // Discards the bodies of redirect and interim answers, which libcurl still delivers.
  if (!r->headersDone) return length;  // body of an answer that is not the final one
  for (size_t done = 0; done < length;) {
    // Splits again even though the buffer size is kBlockSize; for example, 70000 bytes arrive as
    // 32768, 32768 and 4464.
    size_t block = std::min(length - done, CHttpClient::kBlockSize);
    if (!r->sink->onHttpRecvData(data + done, block)) {
      r->declined = true;
      return 0;
    }
    done += block;
  }
  return length;
}

// A nonzero return makes libcurl end the transfer with an aborted-by-callback code; perform's
// polling keeps these calls coming while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* r = static_cast<Request*>(user);
  if (r->abort->load()) {
    r->aborted = true;
    return 1;
  }
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->lastActivity).count();
  // With the default of 15000, a request fails once more than 15 seconds pass without header or
  // body data.
  if (idle > r->receiveTimeoutMs) {
    r->timedOut = true;
    return 1;
  }
  return 0;
}

// sendRequest reports these codes as stage 2 and every other transfer error as stage 6.
bool isConnectFailure(CURLcode code) {
  return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
         code == CURLE_COULDNT_CONNECT || code == CURLE_UNSUPPORTED_PROTOCOL;
}

}  // namespace

CHttpClient::~CHttpClient() { close(); }

void CHttpClient::setHeader(const std::wstring& name, const std::wstring& value) { headers_[name] = value; }

void CHttpClient::removeHeader(const std::wstring& name) { headers_.erase(name); }

// sink_ is set before anything can fail, so that each failure below can be reported to it.
bool CHttpClient::open(const std::wstring& url, IHttpClientSink* sink) {
  sink_ = sink;
  http::globalInit();
  // Each open frees the earlier easy handle and makes a fresh one.
  close();
  internet_ = curl_easy_init();
  if (internet_ == nullptr) {
    if (sink_) sink_->onHttpError(0, kErrorNotEnoughMemory);
    return false;
  }
  CURLU* parts = curl_url();
  std::string narrow = wideToUtf8(url);
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  // The chain stops at the first failing step; the query is optional and so is fetched separately.
  bool ok = parts != nullptr && curl_url_set(parts, CURLUPART_URL, narrow.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_PATH, &path, 0) == CURLUE_OK;
  if (ok) {
    if (curl_url_get(parts, CURLUPART_QUERY, &query, 0) != CURLUE_OK) query = nullptr;
    scheme_ = utf8ToWide(scheme);
    host_ = utf8ToWide(host);
    port_ = static_cast<unsigned short>(std::atoi(port));
    path_ = utf8ToWide(path);
    if (query != nullptr) path_ += L"?" + utf8ToWide(query);
    std::wstring lower = url.substr(0, 8);
    toLower(lower);
    isHttps_ = lower == L"https://";
  }
  // curl_free accepts null, so pieces that were never filled are freed without a check.
  for (char* piece : {scheme, host, port, path, query}) curl_free(piece);
  curl_url_cleanup(parts);
  if (!ok) {
    if (sink_) sink_->onHttpError(1, kErrorInvalidParameter);
    return false;
  }
  return true;
}

bool CHttpClient::sendRequest() {
  CURL* curl = static_cast<CURL*>(internet_);
  // Needs a successful open, which supplies both the handle and the sink.
  if (curl == nullptr || sink_ == nullptr) return false;
  // Clears options left by an earlier request on the same handle before all of them are set again.
  curl_easy_reset(curl);

  // The defaults are stored in headers_, so they persist for later requests and appear in
  // headers().
  if (headers_.find(L"Content-Type") == headers_.end()) headers_[L"Content-Type"] = L"application/x-www-form-urlencoded";
  if (headers_.find(L"User-Agent") == headers_.end())
    headers_[L"User-Agent"] =
        L"Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";
  curl_slist* lines = nullptr;
  // Lines are sent in the map's key order.
  for (const auto& [name, value] : headers_) lines = curl_slist_append(lines, wideToUtf8(name + L": " + value).c_str());

  std::string url = wideToUtf8(scheme_ + L"://" + host_ + L":" + std::to_wstring(port_) + path_);
  // The callbacks receive only a pointer to this stack object, which is valid only while perform
  // runs.
  Request r;
  r.curl = curl;
  r.sink = sink_;
  r.abort = &abort_;
  r.receiveTimeoutMs = receiveTimeoutMs_.load();
  r.lastActivity = Clock::now();
  // Must outlive perform, because the CA blob is set without a copy.
  std::string trust;
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirects are followed at most five times.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for its time-outs, which matters when requests run on
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Each request opens a fresh connection and closes it afterward.
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kBlockSize));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &r);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  // The result is ignored; when no text loads, verification still runs against libcurl's default
  // store.
  http::applyServerVerification(curl, trust);

  CURLcode code = static_cast<CURLcode>(http::perform(curl));
  // The header list is freed only after perform, because libcurl reads it during the transfer.
  curl_slist_free_all(lines);

  // Success needs both a clean transfer and a final answer that reached the sink.
  if (code == CURLE_OK && r.headersDone) {
    sink_->onHttpComplete();
    return true;
  }
  // The sink ended the request itself, so it gets no onHttpError.
  if (r.declined) return false;
  std::wstring reason = ansiToWide(curl_easy_strerror(code));
  // Cancellation and time-out both end through onProgress; this names which one it was, instead of
  // the generic libcurl text.
  if (r.aborted) reason = L"cancelled";
  else if (r.timedOut) reason = L"receive time-out";
  writeLog("utility::CHttpClient::sendRequest", __LINE__, L"request failed %d: %s (%s)", static_cast<int>(code),
           reason.c_str(), utf8ToWide(detail).c_str());
  // Stage 7 covers an unreadable status and a transfer that ended without any final answer.
  if (r.statusFailed || (code == CURLE_OK && !r.headersDone)) {
    sink_->onHttpError(7, static_cast<std::uint32_t>(code));
    return false;
  }
  // The sink has already seen the header, so no onHttpError follows; the caller sees only false.
  if (r.headersDone) return false;  // a read error after the answer began
  sink_->onHttpError(isConnectFailure(code) ? 2 : 6, static_cast<std::uint32_t>(code));
  return false;
}

void CHttpClient::close() {
  // Safe to call repeatedly; the destructor and open both rely on this.
  if (internet_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(internet_));
  internet_ = nullptr;
}

}  // namespace utility
