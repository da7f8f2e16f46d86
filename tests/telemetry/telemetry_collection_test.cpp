/*
 * Runs the telemetry upload endpoint on a loopback HTTP server in a temporary folder and posts
 * batches to it, checking status codes and what the store keeps. SetUp registers the route, binds
 * and starts listening on a thread, and each post opens a fresh client to the bound port.
 * readCollectedBatches reads back every post in arrival order, rejected ones included.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "support/test_machine.h"
#include "tools/services/telemetry_collection.h"
#include "utility/codec.h"

namespace {

// The endpoint on a plain HTTP server of the test's own.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testing_support::makeTempDir("corvane-collect-");
    store = services::telemetryStoreFile(folder);
    services::registerTelemetryCollection(server, store);
    // A non-positive port means binding failed, and the assertion stops SetUp before a thread
    // starts on an unbound server.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  void TearDown() override {
    // stop makes listen_after_bind return so the join can finish, and the folder goes only after
    // the server no longer writes to the store.
    server.stop();
    if (thread.joinable()) thread.join();
    testing_support::removeTree(folder);
  }
  httplib::Result post(const std::string& body, const std::string& timestamp, const std::string& signature) {
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    // Empty strings leave the header out entirely, which is how the no-signature case sends none.
    if (!timestamp.empty()) headers.emplace("timestamp", timestamp);
    if (!signature.empty()) headers.emplace("signature", signature);
    return client.Post(services::kTelemetryUploadPath, headers, body, "application/json;charset=UTF-8");
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string folder, store;
};

std::string lastEightOfMd5(const std::string& input) {
  std::string digest;
  utility::md5Hex(input.data(), static_cast<long>(input.size()), digest);
  // An MD5 hex digest has 32 characters, so substr(24) keeps the last eight.
  return digest.substr(24);
}

}  // namespace

TEST(TelemetrySignature, IsTheTailOfTheDigestOfPrefixTimestampAndSize) {
  // For a size of 3 the expected digest input ends in 3072 after the timestamp, and for 0 it ends
  // in 0, so the figure appended is not the raw size.
  EXPECT_EQ(services::telemetrySignature("1700000000123", 3), lastEightOfMd5("vcyixjfq*hncjjzvar=17000000001233072"));
  EXPECT_EQ(services::telemetrySignature("1", 0), lastEightOfMd5("vcyixjfq*hncjjzvar=10"));
}

TEST_F(CollectionTest, ChecksTheSignatureAndKeepsEveryBatch) {
  const std::string three = "[{\"a\":1},{\"b\":2},{\"c\":3}]";
  struct Case {
    const char* name;
    std::string body, timestamp, signature;
    int status;
    bool accepted;
    std::size_t count;
  } cases[] = {
      {"good", three, "1700000000123", lastEightOfMd5("vcyixjfq*hncjjzvar=17000000001233072"), 200, true, 3},
      {"signed for another size", three, "1700000000123", lastEightOfMd5("vcyixjfq*hncjjzvar=17000000001232048"),
       403, false, 3},
      {"signed for another time", three, "1700000000124", lastEightOfMd5("vcyixjfq*hncjjzvar=17000000001233072"),
       403, false, 3},
      {"no signature", three, "1700000000123", "", 400, false, 3},
      {"not an array", "{\"a\":1}", "1", services::telemetrySignature("1", 1), 400, false, 0},
      {"not JSON", "[{", "1", services::telemetrySignature("1", 0), 400, false, 0},
  };
  for (const auto& c : cases) {
    auto result = post(c.body, c.timestamp, c.signature);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name;
  }
  // Rejected posts are kept too; count is the array length even when the signature was refused,
  // and 0 when the body is not a JSON array.
  auto kept = services::readCollectedBatches(store);
  ASSERT_EQ(kept.size(), std::size(cases));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(kept[i].accepted, c.accepted) << c.name;
    EXPECT_EQ(kept[i].status, c.status) << c.name;
    EXPECT_EQ(kept[i].count, c.count) << c.name;
    EXPECT_EQ(kept[i].body, c.body) << c.name;
    EXPECT_EQ(kept[i].timestamp, c.timestamp) << c.name;
    EXPECT_EQ(kept[i].signature, c.signature) << c.name;
    EXPECT_EQ(kept[i].contentType, "application/json;charset=UTF-8") << c.name;
  }
}

TEST_F(CollectionTest, ConcurrentBatchesAreEachKeptWhole) {
  constexpr int kClients = 4, kEach = 10;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string body = "[\"" + std::string(2000, static_cast<char>('a' + t)) + "\"]";
        std::string timestamp = std::to_string(1000 + t * 100 + i);
        post(body, timestamp, services::telemetrySignature(timestamp, 1));
      }
    });
  }
  for (auto& c : clients) c.join();
  auto kept = services::readCollectedBatches(store);
  // 40 entries, each with the full 2004-byte body of two quotes, two brackets and 2000 letters,
  // show that concurrent writes neither drop nor split a batch.
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kClients * kEach));
  for (const auto& batch : kept) {
    EXPECT_TRUE(batch.accepted);
    EXPECT_EQ(batch.body.size(), 2004u);
  }
}
