// The telemetry reporter: events are queued from any thread and sent in signed
// batches by the reporter's own worker thread.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "utility/task.h"

// Adds the event-specific members to the event's "properties" object.
using PropertiesFiller = std::function<void(rapidjson::Value& properties,
                                            rapidjson::Document::AllocatorType& allocator)>;

struct ReportEvent {
  std::wstring name;
  std::int64_t timestamp = 0;  // ms since 1970, whole seconds x 1000
  PropertiesFiller filler;
};

class CvReporter {
 public:
  static CvReporter& instance();

  void start(const std::wstring& openid, const std::wstring& deviceId);
  void addEvent(const std::wstring& name, PropertiesFiller filler = nullptr);
  void wake();
  // The shutdown path of the process entry: stop flag, wake, requestStop, stop(timeoutMs).
  void shutdown(std::int64_t timeoutMs);

  // Seams for tests: the wait between batches (5 minutes in the product).
  void setWaitForTest(std::int64_t waitMs);

  CvReporter();
  CvReporter(const CvReporter&) = delete;
  CvReporter& operator=(const CvReporter&) = delete;

 private:
  void _threadReport();
  // implementation details are the telemetry component's
 public:
  struct Impl;
  Impl* impl_;
};
