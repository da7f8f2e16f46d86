/*
 * Performs the downloader's HTTPS transfers on libcurl easy handles, with every option, sink and
 * progress context kept on the calling thread's stack for the length of one blocking perform. The
 * GET and the JSON post both run through memoryTransfer, whose setup lambda adds the write
 * callback and method, and they collect the body in a size-bounded MemorySink. The file download
 * writes through WriteFileCallback into a TransferFile and is paced by paceToCap. ProgressCallback
 * serves all three: it checks the shared cancel flag and, for file downloads, watches for stalls
 * and throttles progress reports. The object's atomic cancel flag is read from inside the
 * callbacks, so cancel() on another thread ends a running transfer.
 */
#include "acquire/curl_downloader.h"

#include <curl/curl.h>

#include <chrono>
#include <limits>
#include <new>
#include <thread>

#include "utility/codec.h"
#include "utility/http_client.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/wintypes.h"

namespace {

// The text carries its own "User-Agent:" prefix because headerList adds it as a raw header line.
const char* kUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 "
    "Safari/537.36";

using Clock = std::chrono::steady_clock;

// function is the caller's name, used only in log lines. bytes grows chunk by chunk and is copied
// to the caller only on success.
struct MemorySink {
  std::string bytes;
  const char* function;
  bool tooLarge = false;  // the answer passed utility::http::kMaxMemoryBodyBytes
};

struct FileContext {
  utility::http::TransferFile* file = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  // The receive cap, kept here as well as by libcurl: libcurl forgives what it has
  // read beyond its limit each time its measuring window restarts (every 3 s) and
  // counts the wait for the first byte as credit, so alone it lets the rate go above.
  curl_off_t maxSpeed = 0;
  // written counts every byte handed to the file. firstByte is set at the first write and later
  // moved forward by the catch-up rule, and the due time of each chunk is measured from it.
  curl_off_t written = 0;
  Clock::time_point firstByte;
};

// Shared by every transfer: the cancel flag, and for file downloads the stall
// watch and the throttled progress reports.
struct ProgressContext {
  // Memory transfers set only this field and leave the stall watch and reports off, so for them
  // the callback does nothing but check for cancellation.
  const std::atomic<bool>* cancelled = nullptr;
  long stallLimitMs = 0;  // 0 = no stall watch
  // The stall clock restarts whenever received grows, so a transfer fails only after stallLimitMs
  // with no new bytes at all, not for being slow.
  curl_off_t lastReceived = 0;
  Clock::time_point lastGrowth = Clock::now();
  bool stalled = false;
  bool reports = false;
  // lastReport is the tick of the last report and starts at 0.
  std::uint32_t lastReport = 0;
  CvCurlDownloader::ProgressHandler handler;
};

// A return of 0, unequal to the size offered, makes libcurl fail the transfer with a write error.
// The bound check runs before any append, so bytes.size() never exceeds kMaxMemoryBodyBytes and
// the subtraction cannot wrap. Example: with 10 bytes left under the bound, a 20-byte chunk sets
// tooLarge and nothing is appended.
size_t appendToMemory(char* data, size_t size, size_t count, MemorySink* sink) {
  size_t length = 0;
  bool overflow = count != 0 && size > std::numeric_limits<size_t>::max() / count;
  if (!overflow) length = size * count;
  if (overflow || length > utility::http::kMaxMemoryBodyBytes - sink->bytes.size()) {
    sink->tooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    // A length beyond the string's max_size is turned into bad_alloc, so both memory failures end
    // in the same handler. That path leaves tooLarge false, so no "larger than" line is logged for
    // it.
    if (overflow || length > sink->bytes.max_size() - sink->bytes.size()) throw std::bad_alloc();
    sink->bytes.append(data, length);
  } catch (const std::bad_alloc&) {
    utility::SetLastError(utility::kErrorNotEnoughMemory);
    writeLog(sink->function, __LINE__, L"not enough memory error %d", static_cast<int>(utility::GetLastError()));
    return 0;
  }
  return length;
}

// The user pointer is the MemorySink that memoryTransfer sets through CURLOPT_WRITEDATA; both
// callbacks store bodies the same way.
size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* user) {
  return appendToMemory(data, size, count, static_cast<MemorySink*>(user));
}

size_t WriteMemoryCallbackPost(char* data, size_t size, size_t count, void* user) {
  return appendToMemory(data, size, count, static_cast<MemorySink*>(user));
}

// Holds the bytes written since the first one to maxSpeed per second. A transfer that
// fell behind (a slow server, a busy machine) catches up by at most kPaceSlack.
void paceToCap(FileContext& context, size_t length) {
  constexpr auto kPaceSlack = std::chrono::milliseconds(1000);
  if (context.maxSpeed <= 0) return;
  Clock::time_point now = Clock::now();
  // The first write starts the pacing clock, so the wait before the first byte never counts as
  // credit.
  if (context.written == 0) context.firstByte = now;
  // Example: at the cap of 20971520 bytes/s, 10485760 bytes written are due 500000 µs after
  // firstByte.
  Clock::time_point due =
      context.firstByte + std::chrono::microseconds(context.written * 1000000 / context.maxSpeed);
  // When the transfer is more than the slack behind, firstByte moves forward by the excess.
  // Example: 3 s behind moves it 2 s, so at most 1 s of backlog can then be sent at full speed.
  if (now - due > kPaceSlack) context.firstByte += (now - due) - kPaceSlack;
  context.written += static_cast<curl_off_t>(length);
  due = context.firstByte + std::chrono::microseconds(context.written * 1000000 / context.maxSpeed);
  // The sleep is cut into steps of at most 50 ms, so a cancel is seen within about 50 ms even
  // during a long wait.
  while (now < due && !context.cancelled->load()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(50)));
    now = Clock::now();
  }
}

// The file write happens first and pacing after, so the delay holds back the next chunk. A failed
// write returns 0 and libcurl ends the transfer.
size_t WriteFileCallback(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<FileContext*>(user);
  size_t length = size * count;
  if (!context->file->write(data, length)) return 0;
  paceToCap(*context, length);
  return length;
}

// Any nonzero return aborts the transfer inside libcurl. A cancel is checked first, then the stall
// watch (which sets stalled so downloadFile can log the cause), then the throttled report.
// Example: total 200 and received 150 report 75 percent.
int ProgressCallback(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* p = static_cast<ProgressContext*>(user);
  if (p->cancelled->load()) return 1;
  if (p->stallLimitMs > 0) {
    Clock::time_point now = Clock::now();
    if (received > p->lastReceived) {
      p->lastReceived = received;
      p->lastGrowth = now;
    } else if (std::chrono::duration_cast<std::chrono::milliseconds>(now - p->lastGrowth).count() > p->stallLimitMs) {
      p->stalled = true;
      return 1;
    }
  }
  if (!p->reports) return 0;

  double dtotal = static_cast<double>(total);
  double dreceived = static_cast<double>(received);
  // libcurl passes a total of 0 while the length is unknown; no percent can be formed then, so no
  // report is made.
  if (dtotal > -0.1 && dtotal < 0.1) return 0;
  int percent = static_cast<int>(dreceived / dtotal * 100.0);
  if (percent >= 100) percent = 99;
  std::uint32_t now = utility::machine::tickCount();
  // The unsigned difference stays correct when the tick counter wraps; reports come only once more
  // than kProgressIntervalMs has passed.
  if (now - p->lastReport <= CvCurlDownloader::kProgressIntervalMs) return 0;
  p->lastReport = now;
  if (!p->handler) return 0;
  p->handler(percent, dreceived, dtotal);
  return 0;
}

// FORBID_REUSE closes each connection after its transfer, and NOSIGNAL keeps libcurl from using
// signals for timeouts on worker threads. Turning NOPROGRESS off is what enables the progress
// callback that carries the cancel check. trust belongs to the caller and must outlive perform,
// because it is handed to applyServerVerification.
void setCommonOptions(CURL* curl, const std::string& url, std::string& trust, ProgressContext& progress) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  utility::http::applyServerVerification(curl, trust);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
}

// first is the content-type line. The returned list must stay alive until the handle is cleaned
// up, and the caller frees it.
curl_slist* headerList(const char* first, const std::vector<std::string>& extra) {
  curl_slist* list = curl_slist_append(nullptr, first);
  list = curl_slist_append(list, kUserAgent);
  for (const std::string& line : extra) list = curl_slist_append(list, line.c_str());
  return list;
}

std::wstring curlText(CURLcode code) { return utility::ansiToWide(curl_easy_strerror(code)); }

// The error buffer is zeroed before the transfer, so an empty string means libcurl wrote no
// detail.
void logDetail(const char* function, const char* detail) {
  if (detail[0] != '\0') writeLog(function, __LINE__, L"curl detail %s", utility::ansiToWide(detail).c_str());
}

}  // namespace

// The handle is cleaned up before the header list is freed, because the handle refers to the list
// until then. setup runs last, so its options can override the common ones. On any failure
// response is left untouched.
bool CvCurlDownloader::memoryTransfer(const char* fn, const std::string& url, const char* contentType,
                                      const std::vector<std::string>& headers,
                                      const std::function<void(void*)>& setup, std::string& response) {
  utility::http::globalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    writeLog(fn, __LINE__, L"curl init error");
    return false;
  }
  MemorySink sink{std::string(), fn};
  ProgressContext progress;
  progress.cancelled = &cancelled_;
  std::string trust;
  char detail[CURL_ERROR_SIZE] = {};
  curl_slist* lines = headerList(contentType, headers);
  setCommonOptions(curl, url, trust, progress);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines);
  // The timeouts are atomics so the test seam can change them. Each is read once per transfer.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_.load());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  // A declared length above the bound is refused before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(utility::http::kMaxMemoryBodyBytes));
  setup(curl);
  CURLcode code = static_cast<CURLcode>(utility::http::perform(curl));
  curl_easy_cleanup(curl);
  curl_slist_free_all(lines);
  // Either bound, the declared length refused in advance or the running total, leads to a nonzero
  // code, so this log line always comes with the failure below.
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    writeLog(fn, __LINE__, L"answer larger than %d bytes", static_cast<int>(utility::http::kMaxMemoryBodyBytes));
  }
  if (code != CURLE_OK) {
    writeLog(fn, __LINE__, L"curl download error %s", curlText(code).c_str());
    logDetail(fn, detail);
    return false;
  }
  writeLog(fn, __LINE__, L"curl download sucess %d", static_cast<int>(sink.bytes.size()));
  response.assign(sink.bytes);
  return true;
}

bool CvCurlDownloader::downloadMemory(const std::string& url, std::string& response,
                                      const std::vector<std::string>& headers) {
  const char* fn = "CvCurlDownloader::downloadMemory";
  writeLog(fn, __LINE__, L"CvCurlDownloader::downloadMemory start");
  return memoryTransfer(fn, url, "Content-Type: application/x-www-form-urlencoded", headers,
                        [this](void* curl) {
                          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
                          curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, memoryTimeoutMs_.load());
                        },
                        response);
}

bool CvCurlDownloader::postRequest(const std::string& body, std::string& response, const std::string& url,
                                   const std::vector<std::string>& headers) {
  const char* fn = "CvCurlDownloader::postRequest";
  writeLog(fn, __LINE__, L"CvCurlDownloader::postRequest start");
  return memoryTransfer(fn, url, "Content-Type:application/json;charset=UTF-8", headers,
                        [&body](void* curl) {
                          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallbackPost);
                          curl_easy_setopt(curl, CURLOPT_POST, 1L);
                          curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
                          curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                        },
                        response);
}

// The receive cap is enforced twice, by libcurl and by paceToCap. The stall limit comes from
// lowSpeedTimeMs_, and at most 5 redirects are followed. On failure the file is closed but not
// deleted; removing a partial body is left to the caller.
bool CvCurlDownloader::downloadFile(const std::wstring& path, const std::string& url, ProgressHandler handler) {
  const char* fn = "CvCurlDownloader::downloadFile";
  writeLog(fn, __LINE__, L"CvCurlDownloader::downloadfile start");
  utility::http::globalInit();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    writeLog(fn, __LINE__, L"curl init error");
    return false;
  }
  utility::http::TransferFile file;
  if (!file.create(path)) {
    writeLog(fn, __LINE__, L"openfile error path : %s. %d", path.c_str(), static_cast<int>(utility::GetLastError()));
    curl_easy_cleanup(curl);
    return false;
  }
  FileContext context;
  context.file = &file;
  context.cancelled = &cancelled_;
  context.maxSpeed = kMaxRecvSpeed;
  ProgressContext progress;
  progress.cancelled = &cancelled_;
  progress.stallLimitMs = lowSpeedTimeMs_.load();
  progress.reports = true;
  progress.handler = std::move(handler);
  std::string trust;
  char detail[CURL_ERROR_SIZE] = {};
  setCommonOptions(curl, url, trust, progress);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteFileCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(kMaxRecvSpeed));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  CURLcode code = static_cast<CURLcode>(utility::http::perform(curl));
  curl_off_t declared = -1, received = 0;
  // If either value cannot be read, declared stays -1 or received stays 0, and the length check
  // below is skipped.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) declared = -1;
  if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK) received = 0;
  curl_easy_cleanup(curl);
  // Example: a declared length of 1000, with 800 bytes received and CURLE_OK, is turned into
  // CURLE_PARTIAL_FILE.
  if (code == CURLE_OK && declared >= 0 && received < declared) {
    // libcurl reports this itself; the check stays so that a short body can never
    // count as a download.
    writeLog(fn, __LINE__, L"body ended early: %lld of %lld bytes", static_cast<long long>(received),
             static_cast<long long>(declared));
    code = CURLE_PARTIAL_FILE;
  }
  if (code != CURLE_OK) {
    std::wstring text = curlText(code);
    // A stall and a cancel both end as a callback abort; only the stalled flag tells them apart in
    // the log.
    if (progress.stalled) writeLog(fn, __LINE__, L"no data for %d ms", static_cast<int>(progress.stallLimitMs));
    writeLog(fn, __LINE__, L"download error %s", text.c_str());
    logDetail(fn, detail);
    file.close();
    writeLog(fn, __LINE__, L"curl download file error %s", text.c_str());
    return false;
  }
  file.close();
  writeLog(fn, __LINE__, L"curl download  file sucess");
  return true;
}
