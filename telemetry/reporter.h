// The telemetry reporter: events are queued from any thread and sent in signed
// batches by the reporter's own worker thread.
#pragma once

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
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

  // Starts the worker (once; again only after shutdown) with the campaign openid and
  // the machine identifier sent in every event.
  void start(const std::wstring& openid, const std::wstring& deviceId);
  // Any thread, also before start. The third queued event wakes the worker.
  void addEvent(const std::wstring& name, PropertiesFiller filler = nullptr);
  void wake();
  // The shutdown path of the process entry: stop flag, wake, requestStop, stop(timeoutMs).
  void shutdown(std::int64_t timeoutMs);

  // Seams for tests: the wait between batches (5 minutes in the product), and the
  // body the worker would send now (the queue is taken as by the worker).
  void setWaitForTest(std::int64_t waitMs);
  std::string takeBodyForTest(std::size_t& count) { return _buildBody(count); }

  CvReporter();
  ~CvReporter();
  CvReporter(const CvReporter&) = delete;
  CvReporter& operator=(const CvReporter&) = delete;

  static constexpr std::int64_t kWaitMs = 300000;
  static constexpr std::size_t kWakeThreshold = 2;  // more queued events than this wake the worker

 private:
  // The stop flag of one start: a worker abandoned by a timed-out shutdown keeps
  // its own and never runs on after a later start.
  struct RunState {
    std::atomic<bool> stop{false};
    std::atomic<bool> abandoned{false};  // the shutdown stopped waiting for the worker
  };
  void _threadReport(std::shared_ptr<RunState> run);
  // Takes every queued event out and builds the batch; returns the number taken.
  std::size_t _takeBatch(rapidjson::Document& batch);
  // The batch of every queued event as the request body; count receives the number taken.
  std::string _buildBody(std::size_t& count);
  void _sendBatch(const std::string& body, std::size_t count);

  std::mutex queueMutex_;
  std::list<ReportEvent> queue_;
  std::size_t queueCount_ = 0;

  utility::Event wakeEvent_;  // auto-reset
  utility::WorkerThread worker_;
  std::mutex runMutex_;
  std::shared_ptr<RunState> run_;  // the current start's stop flag
  std::atomic<std::int64_t> waitMs_{kWaitMs};

  mutable std::mutex identityMutex_;
  std::wstring openid_;
  std::wstring deviceId_;
};
