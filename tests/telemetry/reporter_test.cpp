/*
 * Tests CvReporter against the local collection service. The areas covered are batching, the
 * request timestamp and signature, the JSON layout and member order, the order of log lines, and
 * shutdown. On batching, three events send at once, while fewer wait for a wake or for the timed
 * wait to run out. Each test owns its reporter together with a fresh machine, the local services
 * and a log recorder, and TearDown shuts the reporter down with a 5 s limit. Two tests run their
 * own TLS server with a certificate from the services' CA and point the reporter at it through
 * CORVANE_TELEMETRY_HOST.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <mutex>
#include <thread>
#include <vector>

#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/reporter.h"
#include "tools/services/telemetry_collection.h"
#include "utility/codec.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

constexpr std::int64_t kLongWaitMs = 600000;  // "never" within a test

// Polls every 10 ms until pred holds or maxMs passes, and checks once more after the deadline so a
// last-moment success still counts.
bool waitUntil(const std::function<bool()>& pred, int maxMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::vector<std::string> memberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  // Member names in document order, duplicates included, so tests can check order and repeated
  // keys.
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
  return names;
}

class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(services.ok()); }
  void TearDown() override { reporter.shutdown(5000); }

  std::vector<services::CollectedBatch> batches() const {
    // Each call reads and parses the store file afresh, so the result reflects every batch
    // received so far.
    return services::readCollectedBatches(services::telemetryStoreFile(services.stateFolder()));
  }
  bool waitForBatches(std::size_t n) {
    return waitUntil([&] { return batches().size() >= n; });
  }
  // The body of the only batch, parsed.
  void parseSingleBatch(rapidjson::Document& document) {
    ASSERT_TRUE(waitForBatches(1));
    auto all = batches();
    ASSERT_EQ(all.size(), 1u);
    document.Parse(all[0].body.c_str());
    ASSERT_TRUE(document.IsArray());
  }

  TestMachine machine;
  LocalServices services;
  LogRecorder log;
  CvReporter reporter;
};

}  // namespace

TEST_F(ReporterTest, TwoEventsWaitForAWakeAndThenGoTogether) {
  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  reporter.addEvent(L"first");
  reporter.addEvent(L"second");
  // The worker must first be waiting; the 300 ms that follow show that two events alone do not
  // wake it.
  ASSERT_TRUE(waitUntil([&] { return log.contains(L"waitfor event"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(log.contains(L"event comming"));
  EXPECT_TRUE(batches().empty());

  reporter.wake();
  ASSERT_TRUE(waitForBatches(1));
  auto all = batches();
  ASSERT_EQ(all.size(), 1u);
  // Both events travel in the one batch the wake released.
  EXPECT_EQ(all[0].count, 2u);
  EXPECT_TRUE(all[0].accepted);
}

TEST_F(ReporterTest, TwoEventsGoWhenTheWaitRunsOut) {
  // A 200 ms wait runs out without a wake and sends the two waiting events.
  reporter.setWaitForTest(200);
  reporter.start(L"oid", L"device");
  reporter.addEvent(L"first");
  reporter.addEvent(L"second");
  ASSERT_TRUE(waitForBatches(1));
  EXPECT_EQ(batches()[0].count, 2u);
  EXPECT_TRUE(batches()[0].accepted);
}

TEST_F(ReporterTest, ThirdEventSendsOneSignedArray) {
  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  for (const wchar_t* name : {L"a", L"b", L"c"}) reporter.addEvent(name);
  ASSERT_TRUE(waitForBatches(1));
  auto batch = batches()[0];
  EXPECT_TRUE(batch.accepted);
  EXPECT_EQ(batch.status, 200);
  EXPECT_EQ(batch.count, 3u);
  EXPECT_EQ(batch.contentType, "application/json;charset=UTF-8");

  // The request timestamp: milliseconds of now, and the signature input ends with it
  // directly followed by 3 x 1024.
  ASSERT_TRUE(std::regex_match(batch.timestamp, std::regex("[0-9]{13}")));
  long long sent = std::stoll(batch.timestamp);
  long long now = static_cast<long long>(std::time(nullptr)) * 1000;
  EXPECT_LE(std::llabs(now - sent), 10000);
  // The signature input is a fixed prefix, the 13-digit millisecond timestamp and "3072", which is
  // 3 events × 1024. For example, a timestamp T gives the input prefix + T + "3072". Only the last
  // 8 of the 32 hex digits of its MD5 are compared.
  std::string input = "vcyixjfq*hncjjzvar=" + batch.timestamp + "3072";
  std::string digest;
  utility::md5Hex(input.data(), static_cast<long>(input.size()), digest);
  EXPECT_EQ(batch.signature, digest.substr(24));

  // The request was logged and the service's answer with it.
  EXPECT_TRUE(waitUntil([&] { return log.contains(L"report ret:{\"code\":0,\"msg\":\"success\"}"); }));
  // In order: the wait, the wake-up, the body, the request.
  int waited = log.indexOf(L"waitfor event");
  // Each search starts at the previous match, so the indexes must appear in the stated order.
  int woke = log.indexOf(L"event comming", waited);
  int body = log.indexOf(utility::utf8ToWide(batch.body), woke);
  EXPECT_GE(waited, 0);
  EXPECT_GT(woke, waited);
  EXPECT_GT(body, woke);
  EXPECT_GT(log.indexOf(L"post report quest", body), body);
}

TEST_F(ReporterTest, BatchLayoutAndEventMembersInOrder) {
  reporter.setWaitForTest(kLongWaitMs);
  // Non-ASCII openid, device and event name check that they reach the JSON as UTF-8.
  reporter.start(L"开放-id", L"设备-42");
  reporter.addEvent(L"名字", [](rapidjson::Value& properties, rapidjson::Document::AllocatorType& allocator) {
    properties.AddMember("extra", "值", allocator);
    // The filler runs after the common members, so both openid entries stay in the object.
    properties.AddMember("openid", "again", allocator);  // a duplicate key stays a duplicate
  });
  reporter.addEvent(L"same");
  reporter.addEvent(L"same");

  rapidjson::Document document;
  parseSingleBatch(document);
  std::string body = batches()[0].body;
  // RapidJSON's pretty writer with four blanks.
  EXPECT_EQ(body.rfind("[\n    {\n        \"appId\": 1,\n        \"eventId\": \"", 0), 0u) << body;
  EXPECT_EQ(body.back(), ']');

  ASSERT_EQ(document.Size(), 3u);
  const rapidjson::Value& first = document[0];
  EXPECT_EQ(memberNames(first), (std::vector<std::string>{"appId", "eventId", "eventKey", "timestamp", "properties"}));
  EXPECT_EQ(first["appId"].GetInt(), 1);
  EXPECT_EQ(std::string(first["eventKey"].GetString()), "名字");
  ASSERT_TRUE(first["timestamp"].IsInt64());
  // Event timestamps are whole seconds expressed in milliseconds, within 10 s of now.
  EXPECT_EQ(first["timestamp"].GetInt64() % 1000, 0);
  EXPECT_LE(std::llabs(first["timestamp"].GetInt64() - static_cast<long long>(std::time(nullptr)) * 1000), 10000);

  const rapidjson::Value& properties = first["properties"];
  EXPECT_EQ(memberNames(properties), (std::vector<std::string>{"mnq_version", "downloader_version", "mnq_mac",
                                                               "device_id", "openid", "extra", "openid"}));
  EXPECT_EQ(std::string(properties["mnq_version"].GetString()), "25.04.14");
  EXPECT_EQ(std::string(properties["downloader_version"].GetString()), "25.04.14");
  EXPECT_EQ(std::string(properties["mnq_mac"].GetString()), "设备-42");
  EXPECT_EQ(std::string(properties["device_id"].GetString()), "设备-42");
  EXPECT_NE(body.find("\"openid\": \"开放-id\",\n            \"extra\": \"值\",\n            \"openid\": \"again\""),
            std::string::npos);

  // Event ids: the GUID format, a new one for each event even of the same name.
  std::regex guid("[0-9A-F]{8}_[0-9A-F]{4}_[0-9a-f]{4}_[0-9A-F]{4}_[0-9A-F]{12}");
  for (const auto& event : document.GetArray()) EXPECT_TRUE(std::regex_match(event["eventId"].GetString(), guid));
  // Two events with the same name still get different ids.
  EXPECT_STRNE(document[1]["eventId"].GetString(), document[2]["eventId"].GetString());
  EXPECT_EQ(std::string(document[1]["eventKey"].GetString()), "same");
  EXPECT_EQ(std::string(document[2]["eventKey"].GetString()), "same");
}

TEST_F(ReporterTest, EmptyWakeLogsNoBodyAndSendsNothing) {
  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  reporter.wake();
  ASSERT_TRUE(waitUntil([&] { return log.contains(L"no body"); }));
  // The worker goes back to waiting and sends nothing.
  ASSERT_TRUE(waitUntil([&] { return log.count(L"waitfor event") == 2; }));
  EXPECT_EQ(services.server().requestCount(services::kTelemetryUploadPath), 0);
  EXPECT_TRUE(batches().empty());
  EXPECT_FALSE(log.contains(L"post report quest"));
}

TEST_F(ReporterTest, EventsRaisedBeforeStartGoWithTheFirstBatch) {
  reporter.setWaitForTest(kLongWaitMs);
  for (const wchar_t* name : {L"early1", L"early2", L"early3"}) reporter.addEvent(name);
  reporter.start(L"late-openid", L"late-device");
  ASSERT_TRUE(waitForBatches(1));
  rapidjson::Document document;
  document.Parse(batches()[0].body.c_str());
  ASSERT_TRUE(document.IsArray());
  ASSERT_EQ(document.Size(), 3u);
  // Events queued before start carry the device and openid passed to start, so these properties
  // are filled in after start, not when the event is added.
  EXPECT_EQ(std::string(document[0]["properties"]["device_id"].GetString()), "late-device");
  EXPECT_EQ(std::string(document[0]["properties"]["openid"].GetString()), "late-openid");
}

TEST_F(ReporterTest, ShutdownSendsTheRemainingQueueAndEndsTheThread) {
  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  reporter.addEvent(L"last");
  ASSERT_TRUE(waitUntil([&] { return log.contains(L"waitfor event"); }));
  reporter.shutdown(5000);
  auto all = batches();
  // Shutdown returned only after the queued event had been posted and stored.
  ASSERT_EQ(all.size(), 1u);  // sent before shutdown returned
  EXPECT_EQ(all[0].count, 1u);
  EXPECT_FALSE(log.contains(L"report thread did not end in 5000 ms"));
  // The reporter can be started again (tests reuse the process-wide one).
  reporter.start(L"oid", L"device");
  reporter.wake();
  EXPECT_TRUE(waitUntil([&] { return log.count(L"no body") == 1; }));
}

TEST_F(ReporterTest, FailedPostDropsTheBatch) {
  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  std::string reachable = services.hostPort();
  ::setenv("CORVANE_TELEMETRY_HOST", "127.0.0.1:1", 1);  // nothing listens there
  for (const wchar_t* name : {L"lost1", L"lost2", L"lost3"}) reporter.addEvent(name);
  // The host is changed after start and still used, so it is read for each send. The failed post
  // still logs "report ret:".
  ASSERT_TRUE(waitUntil([&] { return log.contains(L"report ret:"); }));

  ::setenv("CORVANE_TELEMETRY_HOST", reachable.c_str(), 1);
  reporter.addEvent(L"kept");
  reporter.wake();
  ASSERT_TRUE(waitForBatches(1));
  // Only "kept" arrives, so the three lost events were dropped rather than kept for a retry.
  EXPECT_EQ(batches()[0].count, 1u);  // no resend of the lost batch
}

TEST_F(ReporterTest, ShutdownDoesNotWaitPastItsTimeOutForAHangingPost) {
  // A collection host that takes the request and does not answer until released.
  std::string folder = testing_support::makeTempDir("corvane-hang-");
  services::CertifiedKey key = services.ca().issueServer({"127.0.0.1"});
  ASSERT_TRUE(services::writeTextFile(folder + "/cert.pem", key.certPem));
  ASSERT_TRUE(services::writeTextFile(folder + "/key.pem", key.keyPem));
  httplib::SSLServer hanging((folder + "/cert.pem").c_str(), (folder + "/key.pem").c_str());
  std::atomic<bool> entered{false}, release{false};
  hanging.Post(services::kTelemetryUploadPath, [&](const httplib::Request&, httplib::Response& res) {
    entered = true;
    // The handler blocks for up to 20 s, holding the reporter's post open until release is set.
    waitUntil([&] { return release.load(); }, 20000);
    res.set_content("late", "text/plain");
  });
  int port = hanging.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { hanging.listen_after_bind(); });
  ::setenv("CORVANE_TELEMETRY_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  for (const wchar_t* name : {L"a", L"b", L"c"}) reporter.addEvent(name);
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  // Queued while the post hangs; the 200 ms shutdown gives up before this event can go.
  reporter.addEvent(L"never sent");
  reporter.shutdown(200);
  EXPECT_TRUE(log.contains(L"report thread did not end in 200 ms"));

  // The abandoned worker ends by itself once its request returns, without another batch.
  release = true;
  EXPECT_TRUE(waitUntil([&] { return log.contains(L"report ret:late"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One post in total: after its hanging request returns, the abandoned worker ends without
  // sending "never sent".
  EXPECT_EQ(log.count(L"post report quest"), 1);
  hanging.stop();
  serving.join();
  testing_support::removeTree(folder);
}

TEST_F(ReporterTest, EventsQueuedWhileABatchIsOnItsWayAtShutdownStillGoOut) {
  // A collection host that holds the first request until released.
  std::string folder = testing_support::makeTempDir("corvane-slow-");
  services::CertifiedKey key = services.ca().issueServer({"127.0.0.1"});
  ASSERT_TRUE(services::writeTextFile(folder + "/cert.pem", key.certPem));
  ASSERT_TRUE(services::writeTextFile(folder + "/key.pem", key.keyPem));
  httplib::SSLServer slow((folder + "/cert.pem").c_str(), (folder + "/key.pem").c_str());
  std::atomic<bool> entered{false}, release{false};
  std::mutex mutex;
  std::vector<std::string> bodies;
  slow.Post(services::kTelemetryUploadPath, [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bodies.push_back(req.body);
    }
    entered = true;
    waitUntil([&] { return release.load(); }, 20000);
    res.set_content("{\"code\":0}", "application/json");
  });
  int port = slow.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { slow.listen_after_bind(); });
  ::setenv("CORVANE_TELEMETRY_HOST", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

  reporter.setWaitForTest(kLongWaitMs);
  reporter.start(L"oid", L"device");
  for (const wchar_t* name : {L"a", L"b", L"c"}) reporter.addEvent(name);
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  reporter.addEvent(L"complete_install");
  // The worker is inside the held post, so it sees this wake only after that post returns.
  reporter.wake();  // taken by nobody until the send above returns
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
  });
  // The release comes after 300 ms, well within the 5 s limit, so shutdown waits for the first
  // post and then sends complete_install as a second request.
  reporter.shutdown(5000);
  releaser.join();

  std::lock_guard<std::mutex> lock(mutex);
  // Two bodies: the held batch and the one with complete_install.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("complete_install"), std::string::npos);
  EXPECT_FALSE(log.contains(L"report thread did not end in 5000 ms"));
  slow.stop();
  serving.join();
  testing_support::removeTree(folder);
}
