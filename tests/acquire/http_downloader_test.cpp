/*
 * Tests utility::CHttpDownloader. download2memory appends the body to the caller's string only for
 * a 2xx status. download2file writes to a file, and with resume on it continues from the file's
 * current size through a Range header, reporting each block to an IHttpDownloadSink that can stop
 * the transfer by returning false. Error statuses leave the file untouched, a dropped connection
 * keeps the bytes already written for a later resume, and cancellation, the receive timeout and
 * certificate checks each end a request with false.
 */
#include "utility/http_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/local_services.h"
#include "support/test_machine.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;
using testing_support::makeBody;
using utility::CHttpDownloader;

namespace {

// One progress call: the block's length, the running count including any resumed prefix, and the
// total or -1 when unknown.
struct Report {
  std::size_t length;
  std::int64_t received;
  std::int64_t total;
};

struct RecordingSink : CHttpDownloader::IHttpDownloadSink {
  std::vector<Report> reports;
  std::size_t largestBlock = 0;
  // Negative means never stop.
  int stopAfter = -1;  // answer false at this report
  bool onDownloadProgress(const char*, std::size_t length, std::int64_t received, std::int64_t total) override {
    reports.push_back({length, received, total});
    largestBlock = std::max(largestBlock, length);
    // The count is taken after push_back, so with stopAfter = 1 the first report answers true and
    // the second false.
    return stopAfter < 0 || static_cast<int>(reports.size()) <= stopAfter;
  }
};

class HttpDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(services.ok()); }
  TestMachine machine;
  LocalServices services;
  CHttpDownloader downloader;
};

// The string starts as "<" and ends as "<hello", so the body is appended. A plain memory download
// sends no Range. The 404 route returns false and appends nothing.
TEST_F(HttpDownloaderTest, MemoryDownloadAppendsBodyOnlyFor2xx) {
  services.put("/cfg", "hello");
  std::string body = "<";
  EXPECT_TRUE(downloader.download2memory(services.wurl("/cfg"), body));
  EXPECT_EQ(body, "<hello");
  auto requests = services.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent").rfind("Mozilla/5.0", 0), 0u);
  EXPECT_EQ(requests[0].header("Range"), "");

  std::string missing;
  EXPECT_FALSE(downloader.download2memory(services.wurl("/nothing"), missing));
  EXPECT_EQ(missing, "");
}

// 4000 bytes are already in the file, so the request asks for "bytes=4000-". The first report
// counts 4000 plus its own block, and the total is the whole 10000, not the 6000 still to come.
TEST_F(HttpDownloaderTest, ResumeSendsRangeAndCompletesTheFile) {
  std::string body = makeBody(10000);
  services.put("/f", body);
  machine.writeFile(L"C:\\f.tmp", body.substr(0, 4000));
  RecordingSink sink;
  LogRecorder log;
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\f.tmp", &sink, true));
  EXPECT_EQ(machine.readFile(L"C:\\f.tmp"), body);
  EXPECT_TRUE(log.contains(L"start size 4000"));
  EXPECT_EQ(services.server().requests().at(0).header("Range"), "bytes=4000-");
  ASSERT_FALSE(sink.reports.empty());
  EXPECT_EQ(sink.reports[0].received, 4000 + static_cast<std::int64_t>(sink.reports[0].length));
  EXPECT_EQ(sink.reports[0].total, 10000);
  EXPECT_EQ(sink.reports.back().received, 10000);
}

// The server ignores the Range and answers with the whole body. The file must then be rewritten
// from its start: it ends at 10000 bytes, not 4000 + 10000.
TEST_F(HttpDownloaderTest, ResumeAnsweredInFullStartsTheFileOver) {
  std::string body = makeBody(10000);
  services.put("/f", body);
  services::Fault fault;
  fault.ignoreRange = true;
  services.server().addFault(fault);
  machine.writeFile(L"C:\\f.tmp", body.substr(0, 4000));
  RecordingSink sink;
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\f.tmp", &sink, true));
  EXPECT_EQ(services.server().requests().at(0).header("Range"), "bytes=4000-");
  EXPECT_EQ(machine.readFile(L"C:\\f.tmp"), body);
  EXPECT_EQ(sink.reports.back().received, 10000);
  EXPECT_EQ(sink.reports.back().total, 10000);
}

// The second request, index 1, carries no Range, so nothing of the resumed file download carries
// over to the memory download.
TEST_F(HttpDownloaderTest, MemoryDownloadAfterAResumedFileSendsNoRange) {
  std::string body = makeBody(10000);
  services.put("/f", body);
  machine.writeFile(L"C:\\f.tmp", body.substr(0, 4000));
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\f.tmp", nullptr, true));
  std::string memory;
  ASSERT_TRUE(downloader.download2memory(services.wurl("/f"), memory));
  EXPECT_EQ(memory, body);
  EXPECT_EQ(services.server().requests().at(1).header("Range"), "");
}

// With resume off, the 9000-byte file is cut to the 5000-byte body. With resume on and no file
// yet, no Range is sent and the file is created.
TEST_F(HttpDownloaderTest, WithoutResumeAnExistingFileIsReplacedAndMissingFileCreated) {
  std::string body = makeBody(5000);
  services.put("/f", body);
  machine.writeFile(L"C:\\old.bin", std::string(9000, 'x'));
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\old.bin", nullptr, false));
  EXPECT_EQ(machine.readFile(L"C:\\old.bin"), body);
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\new.bin", nullptr, true));
  EXPECT_EQ(machine.readFile(L"C:\\new.bin"), body);
  EXPECT_EQ(services.server().requests().at(1).header("Range"), "");
}

// The server sends 100000-byte chunks without a length. Each report still carries at most 32768
// bytes, and its total is -1.
TEST_F(HttpDownloaderTest, BlocksAreAtMost32768AndUnknownLengthIsMinusOne) {
  std::string body = makeBody(300000);
  services.put("/f", body);
  services::Fault fault;
  fault.noContentLength = true;
  fault.chunkSize = 100000;
  services.server().addFault(fault);
  RecordingSink sink;
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\f.bin", &sink, false));
  EXPECT_EQ(machine.readFile(L"C:\\f.bin"), body);
  EXPECT_LE(sink.largestBlock, 32768u);
  for (const Report& r : sink.reports) EXPECT_EQ(r.total, -1);
}

// The 404 fails with the status logged, and the "partial" file stays as it was, so nothing of the
// error page is written to it.
TEST_F(HttpDownloaderTest, ErrorStatusFailsWithoutTouchingTheFile) {
  services::Fault fault;
  fault.status = 404;
  fault.body = "missing";
  services.server().addFault(fault);
  machine.writeFile(L"C:\\keep.tmp", "partial");
  LogRecorder log;
  EXPECT_FALSE(downloader.download2file(services.wurl("/f"), L"C:\\keep.tmp", nullptr, true));
  EXPECT_TRUE(log.contains(L"onHttpErro status = 404"));
  EXPECT_EQ(machine.readFile(L"C:\\keep.tmp"), "partial");
}

// The second report answers false, and the file holds only the first block, so a refused block is
// never written.
TEST_F(HttpDownloaderTest, ProgressAnsweringFalseStopsBeforeTheBlockIsWritten) {
  services.put("/f", makeBody(200000));
  RecordingSink sink;
  sink.stopAfter = 1;
  EXPECT_FALSE(downloader.download2file(services.wurl("/f"), L"C:\\f.bin", &sink, false));
  EXPECT_EQ(sink.reports.size(), 2u);
  EXPECT_EQ(machine.readFile(L"C:\\f.bin").size(), sink.reports[0].length);
}

// The drop fires once after 50000 bytes. The file keeps those bytes, and the next resuming call
// fetches the rest to complete it.
TEST_F(HttpDownloaderTest, DroppedTransferKeepsThePartialFileForResume) {
  std::string body = makeBody(100000);
  services.put("/f", body);
  services::Fault drop;
  drop.dropAfterBytes = 50000;
  drop.times = 1;
  services.server().addFault(drop);
  EXPECT_FALSE(downloader.download2file(services.wurl("/f"), L"C:\\f.tmp", nullptr, true));
  EXPECT_EQ(machine.readFile(L"C:\\f.tmp"), body.substr(0, 50000));
  ASSERT_TRUE(downloader.download2file(services.wurl("/f"), L"C:\\f.tmp", nullptr, true));
  EXPECT_EQ(machine.readFile(L"C:\\f.tmp"), body);
}

// The transfer runs on its own thread with 20 s between chunks. cancelDownload returns true within
// 2 s, and the download then returns false; result is read only after join.
TEST_F(HttpDownloaderTest, CancelFromAnotherThreadReturnsPromptly) {
  services.put("/f", makeBody(10000));
  services::Fault stall;
  stall.chunkSize = 1000;
  stall.chunkDelayMs = 20000;
  services.server().addFault(stall);
  bool result = true;
  std::thread worker([&] { result = downloader.download2file(services.wurl("/f"), L"C:\\f.bin", nullptr, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(downloader.cancelDownload());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  worker.join();
  EXPECT_FALSE(result);
}

// A 300 ms receive timeout against 20 s between chunks ends the transfer in under 5 s.
TEST_F(HttpDownloaderTest, ReceiveTimeoutEndsAStalledTransfer) {
  services.put("/f", makeBody(10000));
  services::Fault stall;
  stall.chunkSize = 1000;
  stall.chunkDelayMs = 20000;
  services.server().addFault(stall);
  downloader.setReceiveTimeoutMs(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(downloader.download2file(services.wurl("/f"), L"C:\\f.bin", nullptr, false));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The stranger's certificate comes from a CA the client does not trust, so both calls fail. The
// body stays empty, and the stranger counts no request, as the handshake fails before any is sent.
TEST_F(HttpDownloaderTest, UnknownCertificateAuthorityFailsTheRequest) {
  services::LocalServer stranger;
  ASSERT_TRUE(testing_support::startWithUnknownCa(stranger, services.stateFolder()));
  LogRecorder log;
  std::string body;
  std::wstring url = L"https://127.0.0.1:" + std::to_wstring(stranger.port()) + L"/x";
  EXPECT_FALSE(downloader.download2memory(url, body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(downloader.download2file(url, L"C:\\x.bin", nullptr, false));
  EXPECT_TRUE(log.containsPrefix(L"onHttpErro 6, "));
  EXPECT_EQ(stranger.requestCount(), 0);
}

// The first server's certificate comes from the trusted test CA but is expired, and the request
// still fails.
TEST_F(HttpDownloaderTest, ExpiredServerCertificateFailsEvenFromTheTrustedCa) {
  services::LocalServer expired;
  std::string dir = services.stateFolder();
  auto key = services.ca().issueServer({"127.0.0.1"}, -30, 10);
  ASSERT_TRUE(services::writeTextFile(dir + "/old.pem", key.certPem));
  ASSERT_TRUE(services::writeTextFile(dir + "/old.key", key.keyPem));
  ASSERT_TRUE(expired.start(dir + "/old.pem", dir + "/old.key"));
  expired.setContent("/x", "data");
  std::string body;
  EXPECT_FALSE(downloader.download2memory(L"https://127.0.0.1:" + std::to_wstring(expired.port()) + L"/x", body));
  // Host name check: the certificate names 127.0.0.1 only.
  services::LocalServer misnamed;
  // Trusted CA, valid dates, wrong name: only the host name check can fail this one, and the body
  // stays empty.
  auto named = services.ca().issueServer({"other.example"});
  ASSERT_TRUE(services::writeTextFile(dir + "/n.pem", named.certPem));
  ASSERT_TRUE(services::writeTextFile(dir + "/n.key", named.keyPem));
  ASSERT_TRUE(misnamed.start(dir + "/n.pem", dir + "/n.key"));
  misnamed.setContent("/x", "data");
  EXPECT_FALSE(downloader.download2memory(L"https://127.0.0.1:" + std::to_wstring(misnamed.port()) + L"/x", body));
  EXPECT_EQ(body, "");
}

}  // namespace
