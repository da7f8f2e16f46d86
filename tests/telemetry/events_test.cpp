/*
 * Checks the event catalogue end to end through the process-wide reporter and the local collection
 * service, reading back what the service stored. Each test starts the shared reporter with a
 * ten-minute wait, so only a wake or a full batch sends events, and shuts it down afterwards.
 * sentEvents flattens every stored batch into one JSON array in arrival order, so entry i lines up
 * with the i-th raised event.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/events.h"
#include "telemetry/reporter.h"
#include "tools/services/telemetry_collection.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// Polls every 10 ms until pred holds or maxMs passes, and checks once more after the deadline so a
// success at the last moment still counts.
bool waitUntil(const std::function<bool()>& pred, int maxMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// The catalogue raises through the process-wide reporter.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services.ok());
    // 600000 ms means the timed wait never runs out within a test.
    CvReporter::instance().setWaitForTest(600000);
    CvReporter::instance().start(L"oid", L"dev");
  }
  // Shutdown sends what is still queued and ends the worker, so the next test finds the singleton
  // idle and can start it again.
  void TearDown() override { CvReporter::instance().shutdown(5000); }

  // Events of every batch received so far, in order.
  std::vector<std::string> sentEvents(rapidjson::Document& all) {
    all.SetArray();
    for (const auto& batch : services::readCollectedBatches(services::telemetryStoreFile(services.stateFolder()))) {
      rapidjson::Document one;
      one.Parse(batch.body.c_str());
      // Bodies that are not JSON arrays are skipped rather than failing the read.
      if (!one.IsArray()) continue;
      // Each event is deep-copied into all's allocator, because one is destroyed at the end of the
      // iteration.
      for (auto& event : one.GetArray()) all.PushBack(rapidjson::Value(event, all.GetAllocator()), all.GetAllocator());
    }
    std::vector<std::string> names;
    for (const auto& event : all.GetArray()) names.emplace_back(event["eventKey"].GetString());
    return names;
  }
  std::size_t batchCount() {
    return services::readCollectedBatches(services::telemetryStoreFile(services.stateFolder())).size();
  }

  TestMachine machine;
  LocalServices services;
  LogRecorder log;
};

}  // namespace

TEST_F(EventsTest, FillersAddTheirMemberAfterTheCommonOnes) {
  struct Case {
    std::function<void()> raise;
    const char* event;
    const char* member;  // nullptr: no event-specific member
    const char* value;
  } cases[] = {
      {[] { events::raise(events::kStartDownload); }, "start_download", nullptr, nullptr},
      {[] { events::raiseCancel(events::kUserCancel, "downloading"); }, "user_cancel", "cancel_reason",
       "downloading"},
      {[] { events::raiseFailure(events::kStartInstallFail, L"space_notEnough"); }, "downloader_start_install_fail",
       "failure_reason", "space_notEnough"},
      {[] { events::raiseFailure(events::kInstallFail, L"runerror_2"); }, "downloader_install_fail",
       "failure_reason", "runerror_2"},
      {[] { events::raiseErrorCode(events::kInstallFail, 5); }, "downloader_install_fail", "failure_reason",
       "errorcode_5"},
      {[] { events::raiseLink(events::kJump, L"https://web.test/帮助?q=中文"); }, "downloader_jump", "link_address",
       "https://web.test/帮助?q=中文"},
  };
  for (const auto& c : cases) c.raise();
  events::wakeReporter();
  rapidjson::Document all;
  std::vector<std::string> names;
  // The assignment sits inside the predicate, so names and all hold the last successful read when
  // the wait ends.
  ASSERT_TRUE(waitUntil([&] { return (names = sentEvents(all)).size() >= std::size(cases); }));
  ASSERT_EQ(names.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(names[i], c.event);
    const rapidjson::Value& properties = all[static_cast<rapidjson::SizeType>(i)]["properties"];
    // The common members are five: mnq_version, downloader_version, mnq_mac, device_id and openid.
    // An event with its own member has six, with that member last; without one, openid is last.
    ASSERT_EQ(properties.MemberCount(), c.member ? 6u : 5u) << c.event;
    auto last = properties.MemberEnd() - 1;
    if (c.member) {
      EXPECT_STREQ(last->name.GetString(), c.member);
      EXPECT_STREQ(last->value.GetString(), c.value);
    } else {
      EXPECT_STREQ(last->name.GetString(), "openid");
    }
  }
}

TEST_F(EventsTest, ValueIsFixedWhenTheEventIsRaised) {
  std::wstring reason = L"network_error";
  events::raiseFailure(events::kDownloadFail, reason);
  // The change happens before the send, so the expected "network_error" shows that the value was
  // taken when the event was raised.
  reason = L"changed later";
  events::wakeReporter();
  ASSERT_TRUE(waitUntil([&] { return batchCount() >= 1; }));
  rapidjson::Document all;
  sentEvents(all);
  ASSERT_EQ(all.Size(), 1u);
  EXPECT_STREQ(all[0]["properties"]["failure_reason"].GetString(), "network_error");
}

TEST_F(EventsTest, WakingEventsGoOutAtOnceTogetherWithWaitingOnes) {
  // Leaving during the download: "user_cancel" then "download_fail", one wake-up for both.
  // Two events stay below the threshold: only the raiser's wake sends them.
  events::raiseCancel(events::kUserCancel, "downloading");
  // Only this second raise asks to wake the reporter, yet the earlier, waiting cancel event leaves
  // in the same batch.
  events::raiseFailure(events::kDownloadFail, L"user_cancel", events::Wake::Yes);
  ASSERT_TRUE(waitUntil([&] { return batchCount() >= 1; }));
  rapidjson::Document all;
  EXPECT_EQ(sentEvents(all), (std::vector<std::string>{"user_cancel", "download_fail"}));
  // Exactly one batch proves both events shared a single send.
  EXPECT_EQ(batchCount(), 1u);

  // A single event with a wake goes out even though it is below the batch size.
  events::raise(events::kCallEmulator, events::Wake::Yes);  // alone, but woken
  ASSERT_TRUE(waitUntil([&] { return batchCount() >= 2; }));
  EXPECT_EQ(sentEvents(all).back(), "call_mnq");

  events::raise(events::kStartDownload);  // does not wake: stays queued
  // 300 ms with a ten-minute wait and no wake: the batch count must stay at 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(batchCount(), 2u);
}
