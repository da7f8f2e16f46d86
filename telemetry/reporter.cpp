/*
 * Collects telemetry events in a locked queue and posts them in batches from one worker thread.
 * addEvent, usable before or after start, stamps each event with the current second in
 * milliseconds and signals wakeEvent_ once the queue count passes kWakeThreshold. The worker also
 * wakes when waitMs_ runs out or when wake() is called. Each wake drains the whole queue into a
 * JSON array, adds the stored openid and device id to every event's properties, and posts the
 * array with timestamp and signature headers. shutdown marks the shared RunState stopped, wakes
 * the worker and, if it does not end in time, marks the state abandoned.
 */
#include "telemetry/reporter.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <ctime>
#include <vector>

#include "acquire/curl_downloader.h"
#include "utility/codec.h"
#include "utility/deployment.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/usystem.h"

namespace {

constexpr const char* kContext = "CvReporter::_threadReport";
constexpr const char* kVersion = "25.04.14";
constexpr const char* kSignaturePrefix = "vcyixjfq*hncjjzvar=";
constexpr const char* kUploadPath = "/collection/biz/upload";
// A pretty-printed empty array is "[]", which is far below this limit; any batch with an event is
// much longer.
constexpr std::size_t kMinBodyChars = 5;  // "[]" and its like carry no event

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

rapidjson::Value utf8Value(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  rapidjson::Value value;
  value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
  return value;
}

}  // namespace

CvReporter::CvReporter() = default;

CvReporter::~CvReporter() {
  // Only objects made by tests end; the process-wide reporter lives to the exit.
  if (worker_.hasThread()) shutdown(30000);
}

CvReporter& CvReporter::instance() {
  static CvReporter* reporter = new CvReporter();
  return *reporter;
}

void CvReporter::start(const std::wstring& openid, const std::wstring& deviceId) {
  {
    std::lock_guard<std::mutex> lock(identityMutex_);
    openid_ = openid;
    deviceId_ = deviceId;
  }
  // Identity is updated before this check, so a second start changes the ids used by later batches
  // without starting a second worker.
  if (worker_.hasThread()) {
    writeLog("CvReporter::start", __LINE__, L"reporter already started");
    return;
  }
  // The worker holds its own shared RunState, so it can still read stop and abandoned after run_
  // is replaced.
  auto run = std::make_shared<RunState>();
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    run_ = run;
  }
  // The worker starts unsignalled, unless events raised before start already passed
  // the threshold: their wake-up is not lost.
  wakeEvent_.reset();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queueCount_ > kWakeThreshold) wakeEvent_.set();
  }
  if (!worker_.start(utility::makeTask([this, run] { _threadReport(run); })))
    writeLog("CvReporter::start", __LINE__, L"start report thread failed");
}

void CvReporter::addEvent(const std::wstring& name, PropertiesFiller filler) {
  // The timestamp is the current second times 1000, so its last three digits are always zero.
  ReportEvent event{name, nowSeconds() * 1000, std::move(filler)};
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(event));
    count = ++queueCount_;
  }
  // When the count has not passed the threshold, the events wait for the worker's timed wake.
  if (count > kWakeThreshold) wakeEvent_.set();
}

void CvReporter::wake() { wakeEvent_.set(); }

void CvReporter::shutdown(std::int64_t timeoutMs) {
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (run_) run_->stop = true;
  }
  wakeEvent_.set();
  worker_.requestStop();
  // The worker is left running when it does not end in time; abandoned then keeps it from sending
  // its last batch.
  if (!worker_.stop(timeoutMs)) {
    writeLog("CvReporter::shutdown", __LINE__, L"report thread did not end in %d ms", static_cast<int>(timeoutMs));
    std::lock_guard<std::mutex> lock(runMutex_);
    if (run_) run_->abandoned = true;
  }
}

void CvReporter::setWaitForTest(std::int64_t waitMs) { waitMs_ = waitMs; }

std::size_t CvReporter::_takeBatch(rapidjson::Document& batch) {
  auto& allocator = batch.GetAllocator();
  std::string openid, deviceId;
  {
    std::lock_guard<std::mutex> lock(identityMutex_);
    openid = utility::wideToUtf8(openid_);
    deviceId = utility::wideToUtf8(deviceId_);
  }
  // The queue stays locked while the whole batch is built, fillers included, so addEvent waits and
  // no event can be lost between building and clearing.
  std::lock_guard<std::mutex> lock(queueMutex_);
  std::size_t count = queueCount_;
  for (const ReportEvent& event : queue_) {
    rapidjson::Value properties(rapidjson::kObjectType);
    properties.AddMember("mnq_version", rapidjson::StringRef(kVersion), allocator);
    properties.AddMember("downloader_version", rapidjson::StringRef(kVersion), allocator);
    properties.AddMember("mnq_mac", utf8Value(deviceId, allocator), allocator);
    properties.AddMember("device_id", utf8Value(deviceId, allocator), allocator);
    properties.AddMember("openid", utf8Value(openid, allocator), allocator);
    if (event.filler) event.filler(properties, allocator);

    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember("appId", 1, allocator);
    // A new GUID is made for each event when the batch is built, not when the event was raised.
    object.AddMember("eventId", utf8Value(utility::wideToUtf8(utility::usystem::createGuidString()), allocator),
                     allocator);
    object.AddMember("eventKey", utf8Value(utility::wideToUtf8(event.name), allocator), allocator);
    object.AddMember("timestamp", static_cast<int64_t>(event.timestamp), allocator);
    object.AddMember("properties", properties, allocator);
    batch.PushBack(object, allocator);
  }
  queue_.clear();
  queueCount_ = 0;
  return count;
}

std::string CvReporter::_buildBody(std::size_t& count) {
  rapidjson::Document batch;
  batch.SetArray();
  count = _takeBatch(batch);
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  batch.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void CvReporter::_sendBatch(const std::string& body, std::size_t count) {
  // The millisecond part comes from the tick count modulo 1000, not from the clock, so the value
  // is seconds*1000 plus 0 to 999.
  long long requestTime = nowSeconds() * 1000 + utility::machine::tickCount() % 1000;
  std::string timestamp = std::to_string(requestTime);
  // The signed text is the prefix, the timestamp and the event count times 1024, so 3 events
  // append "3072"; the header carries the last 8 characters of the digest.
  std::string input = kSignaturePrefix + timestamp + std::to_string(count * 1024);
  std::string digest;
  utility::md5Hex(input.data(), static_cast<long>(input.size()), digest);
  if (digest.size() < 16) {
    writeLog(kContext, __LINE__, L"md5 calc error!!");
    return;
  }
  std::vector<std::string> headers = {"timestamp: " + timestamp,
                                      "signature: " + digest.substr(digest.size() - 8)};
  writeLog(kContext, __LINE__, L"%s", utility::utf8ToWide(body).c_str());
  writeLog(kContext, __LINE__, L"post report quest");
  std::string url = std::string("https://") + utility::deployment::telemetryHost() + kUploadPath;
  std::string response;
  CvCurlDownloader downloader;
  // A failed post logs an empty response; the batch is not queued again.
  if (!downloader.postRequest(body, response, url, headers)) response.clear();
  writeLog(kContext, __LINE__, L"report ret:%s", utility::utf8ToWide(response).c_str());
}

void CvReporter::_threadReport(std::shared_ptr<RunState> run) {
  // A shutdown before the thread ran ends it without any send.
  if (run->stop) return;
  for (;;) {
    writeLog(kContext, __LINE__, L"waitfor event");
    // Returns on a wake or when waitMs_ passes, so a queue below the threshold is still sent after
    // the wait.
    wakeEvent_.wait(waitMs_.load());
    writeLog(kContext, __LINE__, L"event comming");

    std::size_t count = 0;
    std::string body = _buildBody(count);

    if (body.size() <= kMinBodyChars) {
      writeLog(kContext, __LINE__, L"no body");
    } else {
      _sendBatch(body, count);
    }
    // The stop request of the shutdown path and the stop flag are one here.
    if (run->stop) {
      // Events queued while the batch above was on its way (the shutdown's wake
      // was taken by that send) still go out as the last batch, unless the
      // shutdown has given up on this worker.
      std::size_t rest = 0;
      if (!run->abandoned) {
        std::string tail = _buildBody(rest);
        if (tail.size() > kMinBodyChars) _sendBatch(tail, rest);
      }
      return;
    }
  }
}
