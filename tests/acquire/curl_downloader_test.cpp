/*
 * Tests CvCurlDownloader against the local HTTPS server from LocalServices, with TestMachine
 * standing in for the drive paths that files are written to and read from. Faults added to the
 * server shape each answer: status, body, chunk size and delay, a missing Content-Length, an
 * endless stream. The tests cover the headers sent, the rule that an HTTP error status still
 * counts as a finished transfer, TLS failures that leave the caller's string as it was, progress
 * throttled through the injectable tick source, timeouts and sticky cancellation. The last group
 * checks the per-answer memory bound, kMaxMemoryBodyBytes, which CHttpDownloader must keep too.
 */
#include "acquire/curl_downloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/local_services.h"
#include "support/test_machine.h"
#include "tools/services/test_ca.h"
#include "utility/http_downloader.h"
#include "utility/machine.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;
using testing_support::makeBody;

namespace {

class CurlDownloaderTest : public ::testing::Test {
 protected:
  // A server that did not start fails the test here, before any request could give a misleading
  // result.
  void SetUp() override { ASSERT_TRUE(services.ok()); }
  // The tick source is a process-wide hook; clearing it keeps a fast or frozen clock from reaching
  // later tests.
  void TearDown() override { utility::machine::setTickSourceForTest(nullptr); }
  TestMachine machine;
  LocalServices services;
  CvCurlDownloader curl;
};

// The response starts as "old" and ends as exactly the body, so the download replaces rather than
// appends. The logged 7 is the byte count of {"a":1}. The extra header goes out next to the
// built-in Content-Type and User-Agent.
TEST_F(CurlDownloaderTest, MemoryDownloadReturnsBodyAndSendsBuiltInHeaders) {
  services.put("/cv/duzudidov", "{\"a\":1}");
  LogRecorder log;
  std::string response = "old";
  ASSERT_TRUE(curl.downloadMemory(services.url("/cv/duzudidov"), response, {"X-Extra: 1"}));
  EXPECT_EQ(response, "{\"a\":1}");
  EXPECT_TRUE(log.contains(L"CvCurlDownloader::downloadMemory start"));
  EXPECT_TRUE(log.contains(L"curl download sucess 7"));
  auto requests = services.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent").rfind("Mozilla/5.0 (Windows NT 6.1)", 0), 0u);
  EXPECT_EQ(requests[0].header("X-Extra"), "1");
}

// A 404 with a 300-byte page returns true and delivers the page, in memory and in the file, so the
// caller must judge the content itself.
TEST_F(CurlDownloaderTest, HttpErrorStatusIsNotAFailure) {
  services::Fault fault;
  fault.status = 404;
  fault.body = std::string(300, 'e');
  services.server().addFault(fault);
  std::string response;
  EXPECT_TRUE(curl.downloadMemory(services.url("/anything"), response));
  EXPECT_EQ(response, fault.body);

  std::wstring path = L"C:\\page.bin";
  EXPECT_TRUE(curl.downloadFile(path, services.url("/anything")));
  EXPECT_EQ(machine.readFile(path), fault.body);
}

// The body holds multibyte UTF-8, and the server must receive it byte for byte; the logged count
// is body.size(), a byte count. Extra headers are passed as "name: value" strings and arrive as
// separate headers.
TEST_F(CurlDownloaderTest, PostSendsExactUtf8BodyAndHeaders) {
  std::string body = "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\"}";
  std::string response;
  LogRecorder log;
  ASSERT_TRUE(curl.postRequest(body, response, services.url("/echo"), {"timestamp: 12", "signature: ab"}));
  EXPECT_EQ(response, body);  // the echo route answers with what it received
  auto requests = services.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(requests[0].header("timestamp"), "12");
  EXPECT_EQ(requests[0].header("signature"), "ab");
  EXPECT_TRUE(log.contains(L"CvCurlDownloader::postRequest start"));
  EXPECT_TRUE(log.contains(L"curl download sucess " + std::to_wstring(body.size())));
}

// The stranger serves a certificate from a CA the downloader does not trust; the memory call
// fails, keeps "before", and logs the library's error text after its fixed prefix.
TEST_F(CurlDownloaderTest, FailedTransferLeavesResponseUnchangedAndLogsReason) {
  services::LocalServer stranger;
  ASSERT_TRUE(testing_support::startWithUnknownCa(stranger, services.stateFolder()));

  LogRecorder log;
  std::string response = "before";
  EXPECT_FALSE(curl.downloadMemory("https://" + stranger.hostPort() + "/x", response));
  EXPECT_EQ(response, "before");
  EXPECT_TRUE(log.containsPrefix(L"curl download error SSL peer certificate"));

  EXPECT_FALSE(curl.downloadFile(L"C:\\x.bin", "https://" + stranger.hostPort() + "/x"));
  EXPECT_TRUE(log.containsPrefix(L"curl download file error SSL peer certificate"));
  EXPECT_NE(machine.readFile(L"C:\\x.bin"), "secret");
}

TEST_F(CurlDownloaderTest, OnlyWebUrlsAreFetched) {
  machine.writeFile(L"C:\\secret.txt", "secret");
  std::string response;
  EXPECT_FALSE(curl.downloadMemory("file://" + machine.host(L"C:\\secret.txt"), response));
  EXPECT_EQ(response, "");
  utility::CHttpDownloader http;
  const std::string secret = machine.host(L"C:\\secret.txt");  // one string: begin and end of the same object
  EXPECT_FALSE(http.download2memory(L"file://" + std::wstring(secret.begin(), secret.end()), response));
  EXPECT_EQ(response, "");
}

// The folder does not exist, so opening the file fails first; the log names the path, and the
// server counts no request.
TEST_F(CurlDownloaderTest, FileIntoMissingFolderFailsBeforeContactingServer) {
  services.put("/f", "data");
  LogRecorder log;
  EXPECT_FALSE(curl.downloadFile(L"C:\\missing\\f.bin", services.url("/f")));
  EXPECT_TRUE(log.contains(L"openfile error path : C:\\missing\\f.bin. 3"));
  EXPECT_EQ(services.server().requestCount(), 0);
}

// The 2 MiB answer overwrites a 5 MiB file, and reading back exactly the body shows the old tail
// is cut off. Every percentage stays below 100, so the finished state is never reported through
// the callback.
TEST_F(CurlDownloaderTest, FileDownloadReplacesFileAndThrottlesProgressBelow100) {
  std::string body = makeBody(2 * 1024 * 1024);
  services.put("/big", body);
  machine.writeFile(L"C:\\big.bin", std::string(5 * 1024 * 1024, 'x'));
  // Each tick query advances 600 ms: every second report passes the 1000 ms throttle.
  std::atomic<std::uint32_t> now{100000};
  // fetch_add returns the value before adding, so the readings run 100000, 100600, 101200 and so
  // on.
  utility::machine::setTickSourceForTest([&] { return now.fetch_add(600); });
  std::vector<int> percents;
  ASSERT_TRUE(curl.downloadFile(L"C:\\big.bin", services.url("/big"), [&](int percent, double received, double total) {
    EXPECT_EQ(total, static_cast<double>(body.size()));
    EXPECT_LE(received, total);
    percents.push_back(percent);
  }));
  EXPECT_EQ(machine.readFile(L"C:\\big.bin"), body);
  ASSERT_FALSE(percents.empty());
  for (int p : percents) EXPECT_LT(p, 100);
}

// With the clock frozen only the first report passes the throttle, though 1 MiB in 32 KiB chunks
// arrives in about 32 pieces.
TEST_F(CurlDownloaderTest, ProgressIsReportedAtMostOncePerSecond) {
  std::string body = makeBody(1024 * 1024);
  services::Fault slow;
  slow.chunkDelayMs = 5;
  slow.chunkSize = 32768;
  services.server().addFault(slow);
  services.put("/p", body);
  utility::machine::setTickSourceForTest([] { return 50000u; });  // time stands still
  int calls = 0;
  ASSERT_TRUE(curl.downloadFile(L"C:\\p.bin", services.url("/p"), [&](int, double, double) { ++calls; }));
  EXPECT_EQ(calls, 1);  // the first report only
}

// Without a length the total is unknown and the callback is never called, yet all 300000 bytes
// reach the file.
TEST_F(CurlDownloaderTest, NoContentLengthNeverCallsProgress) {
  services::Fault fault;
  fault.noContentLength = true;
  services.server().addFault(fault);
  services.put("/n", makeBody(300000));
  int calls = 0;
  ASSERT_TRUE(curl.downloadFile(L"C:\\n.bin", services.url("/n"), [&](int, double, double) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(machine.readFile(L"C:\\n.bin").size(), 300000u);
}

// The server waits 20 s between 1000-byte chunks. The third timeout value, 400, appears in the log
// as the stall limit and ends the transfer well under 5 s, long before either 8000 ms value.
TEST_F(CurlDownloaderTest, StalledFileDownloadEndsAtLowSpeedLimit) {
  services::Fault stall;
  stall.chunkSize = 1000;
  stall.chunkDelayMs = 20000;
  services.server().addFault(stall);
  services.put("/s", makeBody(10000));
  curl.setTimeoutsForTest(8000, 8000, 400);
  LogRecorder log;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(curl.downloadFile(L"C:\\s.bin", services.url("/s")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(log.contains(L"no data for 400 ms"));
}

// Cancel is called from another thread 200 ms into a transfer that stalls for 20 s, and the
// download returns false in under 5 s. Cancellation stays in force: the next memory download fails
// even with the faults cleared, and it only succeeds after resetCancel.
TEST_F(CurlDownloaderTest, CancelFromAnotherThreadEndsDownloadPromptly) {
  services::Fault stall;
  stall.chunkSize = 1000;
  stall.chunkDelayMs = 20000;
  services.server().addFault(stall);
  services.put("/c", makeBody(10000));
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    curl.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(curl.downloadFile(L"C:\\c.bin", services.url("/c")));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A cancelled downloader stays cancelled until reset.
  services.server().clearFaults();
  std::string response;
  EXPECT_FALSE(curl.downloadMemory(services.url("/c"), response));
  curl.resetCancel();
  EXPECT_TRUE(curl.downloadMemory(services.url("/c"), response));
}

// 2000 bytes in 100-byte chunks 200 ms apart take about 20 × 200 = 4000 ms; each chunk beats the
// 60000 ms stall limit, so the second value, 500 ms for the whole transfer, is what ends it.
TEST_F(CurlDownloaderTest, SlowMemoryDownloadTimesOut) {
  services::Fault slow;
  slow.chunkSize = 100;
  slow.chunkDelayMs = 200;
  services.server().addFault(slow);
  services.put("/m", makeBody(2000));
  curl.setTimeoutsForTest(8000, 500, 60000);
  LogRecorder log;
  std::string response;
  EXPECT_FALSE(curl.downloadMemory(services.url("/m"), response));
  EXPECT_TRUE(log.containsPrefix(L"curl download error Timeout was reached"));
}

}  // namespace

// ---- answers too large for memory ----

namespace {

// An answer under this prefix carries no Content-Length, so a client learns its size only by
// counting bytes.
services::Fault withoutLength(const std::string& prefix) {
  services::Fault f;
  f.pathPrefix = prefix;
  f.noContentLength = true;
  return f;
}

// Answers at the memory bound, one byte over it, and one byte over it without a
// declared length; what each client must make of them.
struct BoundCase {
  // The path that is served, and whether the download there must succeed.
  const char* path;
  bool ok;
};
// Exactly the bound succeeds; one byte more fails whether the length is declared or only counted.
const BoundCase kBoundCases[] = {{"/fits", true}, {"/over", false}, {"/nolength/over", false}};

// The sizes come from the constant itself, so the cases follow any change to the bound. The fault
// matches only "/nolength/", so "/over" keeps its declared length.
void serveAnswersAroundTheBound(testing_support::LocalServices& services) {
  const std::size_t bound = utility::http::kMaxMemoryBodyBytes;
  services.put("/fits", std::string(bound, 'y'));
  services.put("/over", std::string(bound + 1, 'x'));
  services.put("/nolength/over", std::string(bound + 1, 'x'));
  services.server().addFault(withoutLength("/nolength/"));
}

}  // namespace

// On success the response is replaced by exactly bound bytes; on failure it keeps "before", 6
// bytes, and the log names the bound.
TEST_F(CurlDownloaderTest, AMemoryAnswerBeyondTheBoundFailsWithALogLine) {
  const std::size_t bound = utility::http::kMaxMemoryBodyBytes;
  serveAnswersAroundTheBound(services);
  for (const BoundCase& c : kBoundCases) {
    LogRecorder log;
    std::string response = "before";
    EXPECT_EQ(curl.downloadMemory(services.url(c.path), response), c.ok) << c.path;
    EXPECT_EQ(response.size(), c.ok ? bound : 6u) << c.path;
    EXPECT_EQ(log.contains(L"answer larger than " + std::to_wstring(bound) + L" bytes"), !c.ok) << c.path;
  }
}

// The echo route returns the request body, so posting bound + 1 bytes makes the answer too large.
// The request itself is not limited: posting bound bytes succeeds. The failed post leaves the
// response untouched.
TEST_F(CurlDownloaderTest, APostAnswerBeyondTheBoundFails) {
  const std::size_t bound = utility::http::kMaxMemoryBodyBytes;
  // The echo route answers with the body it received.
  std::string response = "before";
  EXPECT_TRUE(curl.postRequest(std::string(bound, 'p'), response, services.url("/echo")));
  EXPECT_EQ(response.size(), bound);
  LogRecorder log;
  response = "before";
  EXPECT_FALSE(curl.postRequest(std::string(bound + 1, 'p'), response, services.url("/echo")));
  EXPECT_TRUE(response == "before") << response.size() << " bytes";
  EXPECT_TRUE(log.contains(L"answer larger than " + std::to_wstring(bound) + L" bytes"));
}

// Under "/cv/" the server never stops sending. With an hour for the whole transfer and 60 s for a
// stall, only the bound can end it. CHttpDownloader also fails and keeps at most bound bytes, and
// each client logs the line once, hence the count of 2.
TEST_F(CurlDownloaderTest, AnAnswerThatNeverEndsIsCutAtTheBound) {
  services.put("/cv/duzudidov", R"({"mnq9":{"url":"u9"}})");
  services::Fault endless;
  endless.pathPrefix = "/cv/";
  endless.endless = true;
  services.server().addFault(endless);
  // No overall time limit to hide behind: only the bound can end this transfer.
  curl.setTimeoutsForTest(8000, 3600000, 60000);
  LogRecorder log;
  std::string response = "before";
  EXPECT_FALSE(curl.downloadMemory(services.url("/cv/duzudidov"), response));
  EXPECT_TRUE(response == "before") << response.size() << " bytes";
  EXPECT_TRUE(log.contains(L"answer larger than " + std::to_wstring(utility::http::kMaxMemoryBodyBytes) + L" bytes"));

  utility::CHttpDownloader http;
  std::string body;
  EXPECT_FALSE(http.download2memory(services.wurl("/cv/duzudidov"), body));
  EXPECT_LE(body.size(), utility::http::kMaxMemoryBodyBytes);
  EXPECT_EQ(log.count(L"answer larger than " + std::to_wstring(utility::http::kMaxMemoryBodyBytes) + L" bytes"), 2);
}

// CHttpDownloader takes wide URLs; a success must deliver exactly bound bytes, while a failed
// body's content is not checked.
TEST_F(CurlDownloaderTest, TheSecondClientKeepsTheSameBoundWithAndWithoutALength) {
  const std::size_t bound = utility::http::kMaxMemoryBodyBytes;
  serveAnswersAroundTheBound(services);
  for (const BoundCase& c : kBoundCases) {
    LogRecorder log;
    utility::CHttpDownloader http;
    std::string body;
    EXPECT_EQ(http.download2memory(services.wurl(c.path), body), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(body.size(), bound);
    }
    EXPECT_EQ(log.contains(L"answer larger than " + std::to_wstring(bound) + L" bytes"), !c.ok) << c.path;
  }
}
