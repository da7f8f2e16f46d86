/*
 * Tests InstallerDownload, which fetches the installer through two resuming attempts, on the
 * primary and then the spare URL, and then a libcurl attempt. Each result is checked by size and
 * by checkFileSignature before it takes the installer's name. Results go to the UI thread through
 * the Notification members that the Host points at, keyed by owner, and waitOutcome pumps that
 * thread until enough successes or failures have arrived. The resuming attempts write "<path>.tmp"
 * and the libcurl attempt "<path>.tmpcur", and an installer already at the final path is reused
 * only if its signature holds. Installers are signed by the test publisher under the test CA, and
 * failure reasons reach the telemetry collector through CvReporter.
 */
#include "acquire/installer_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

#include <rapidjson/document.h>

#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/events.h"
#include "telemetry/reporter.h"
#include "tools/services/installer_signing.h"
#include "tools/services/telemetry_collection.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/ufile.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;
using testing_support::makeBody;
using utility::UiDispatcher;

namespace {

class InstallerDownloadTest : public ::testing::Test {
 protected:
  // The Host holds pointers to the fixture's Notification members and owner, so they must outlive
  // download. The offline pause is set to zero so no run waits on it.
  void SetUp() override {
    ASSERT_TRUE(services.ok());
    values.playerUrl = services.wurl("/dl/first.exe");
    values.playerUrlSpare = services.wurl("/dl/spare.exe");
    values.playerVersion = L"9.1";
    onProgress = [this](int percent, int received, int total) { progress.emplace_back(percent, received, total); };
    onSuccess = [this] { ++successes; };
    onFail = [this] { ++failures; };
    InstallerDownload::Host host;
    host.ownerKey = &owner;
    host.downloadFolder = [] { return std::wstring(L"C:\\dl\\"); };
    host.catalogue = [this] { return values; };
    host.onDownloadProgress = &onProgress;
    host.onDownloadSuccess = &onSuccess;
    host.onDownloadFail = &onFail;
    download = std::make_unique<InstallerDownload>(host);
    download->setOfflinePauseForTest(0);
  }
  // The download is destroyed first so its work stops, then anything still queued for owner on the
  // UI thread is dropped so no callback touches a dead fixture, and last the clock hook is
  // cleared.
  void TearDown() override {
    download.reset();
    UiDispatcher::cancel(&owner);
    utility::machine::setTickSourceForTest(nullptr);
  }
  bool waitOutcome(int count = 1) {
    // The notifications run as queued UI work, so the counters change only while this thread
    // pumps; 20 s is the cap.
    return UiDispatcher::pumpUntil([&] { return successes + failures >= count; }, 20000);
  }
  // A PE image of about size bytes signed by the test publisher under the test CA.
  std::string installerImage(std::size_t size, unsigned seed = 1) {
    return services.signInstaller(services::wrapProgramInPe(makeBody(size, seed)));
  }
  std::string signWith(const std::string& image, const services::CertifiedKey& signer) {
    return services::signImage(image, signer, services.stateFolder());
  }
  // Writes the bytes to a scratch file and runs the same check the download uses.
  bool signatureHolds(const std::string& bytes) {
    machine.writeFile(L"C:\\check.exe", bytes);
    return checkFileSignature(L"C:\\check.exe");
  }

  // Download folder plus "zeruzu_" and the version 9.1, as getInstallerFilePath builds it under
  // "cn".
  const std::wstring path = L"C:\\dl\\zeruzu_9.1.exe";
  TestMachine machine;
  LocalServices services;
  int owner = 0;
  CatalogueValues values;
  Notification<int, int, int> onProgress;
  Notification<> onSuccess, onFail;
  std::vector<std::tuple<int, int, int>> progress;
  int successes = 0, failures = 0;
  std::unique_ptr<InstallerDownload> download;
};

// The first URL drops at half the body. The spare URL is asked for "bytes=<half>-", so it
// continues the ".tmp" the first attempt left. After the rename no ".tmp" remains. The elapse is 0
// or 30 depending on real time, as the steps test shows.
TEST_F(InstallerDownloadTest, DroppedFirstAttemptIsResumedBySecondFromItsSize) {
  std::string body = installerImage(3 * 1024 * 1024);
  ASSERT_FALSE(body.empty());
  services.put("/dl/first.exe", body);
  services.put("/dl/spare.exe", body);
  services::Fault drop;
  drop.pathPrefix = "/dl/first.exe";
  drop.dropAfterBytes = body.size() / 2;
  services.server().addFault(drop);
  LogRecorder log;
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(machine.readFile(path) == body);
  EXPECT_FALSE(utility::ufile::fileExists(path + L".tmp"));
  auto requests = services.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/dl/spare.exe");
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(body.size() / 2) + "-");
  EXPECT_TRUE(log.contains(L"download 1 error"));
  EXPECT_TRUE(log.contains(L"download file success file = " + path));
  EXPECT_TRUE(log.contains(L"ie download finished, success = 1, elapse = 0") ||
              log.contains(L"ie download finished, success = 1, elapse = 30"));
}

// Every route answers 404 with a 300-byte page. Both resuming attempts fail, the libcurl attempt
// treats the page as a finished transfer (ret 1), and its ".tmpcur" keeps the page, which is
// rejected as too small; the final path is never created.
TEST_F(InstallerDownloadTest, ErrorPageOnEveryRouteIsSetAsideAndFails) {
  services::Fault page;
  page.status = 404;
  page.body = std::string(300, 'p');
  services.server().addFault(page);
  LogRecorder log;
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(successes, 0);
  EXPECT_FALSE(utility::ufile::fileExists(path));
  EXPECT_EQ(machine.readFile(path + L".tmpcur"), page.body);
  EXPECT_TRUE(log.contains(L"download 2 error"));
  EXPECT_TRUE(log.contains(L"download player by curl end. ret :1"));
  EXPECT_TRUE(log.contains(L"package too small"));
}

// Without a length the total is taken as 300000000, and the percentage is received / 300000000 ×
// 100 cut to an int; 1 MiB received gives 0.
TEST_F(InstallerDownloadTest, UnknownLengthIsMeasuredAgainst300000000) {
  services::Fault noLength;
  noLength.noContentLength = true;
  services.server().addFault(noLength);
  std::string body = installerImage(1024 * 1024);
  services.put("/dl/first.exe", body);
  std::atomic<std::uint32_t> now{10000};
  utility::machine::setTickSourceForTest([&] { return now.fetch_add(700); });
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  ASSERT_FALSE(progress.empty());
  for (auto& [percent, received, total] : progress) {
    EXPECT_EQ(total, 300000000);
    EXPECT_EQ(percent, static_cast<int>(received / 300000000.0 * 100));
  }
}

// A signed file at the final path counts as a success at once, on this thread and before any
// pumping, with no request. An unsigned image there instead leads to one fresh download that
// replaces it.
TEST_F(InstallerDownloadTest, SignedCacheIsReusedWithoutTrafficAndUnsignedIsDownloadedAgain) {
  std::string signedImage = installerImage(64 * 1024);
  ASSERT_FALSE(signedImage.empty()) << "osslsigncode failed";
  machine.writeFile(path, signedImage);
  LogRecorder log;
  download->realDownloadPlayer();
  EXPECT_EQ(successes, 1);  // at once, on the calling thread
  EXPECT_TRUE(log.contains(L"file sign ok"));
  EXPECT_EQ(services.server().requestCount(), 0);

  std::string body = installerImage(2 * 1024 * 1024, 2);
  services.put("/dl/first.exe", body);
  machine.writeFile(path, services::wrapProgramInPe(makeBody(64 * 1024)));  // the same kind of image, unsigned
  EXPECT_FALSE(checkFileSignature(path));
  successes = 0;
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(machine.readFile(path) == body);
  EXPECT_EQ(services.server().requestCount(), 1);
}

// Only an image whose digest matches the signed one, signed under a trusted root by
// the expected publisher, passes.
TEST_F(InstallerDownloadTest, SignatureCheckPassesOnlyTheTrustedPublishersIntactImage) {
  std::string image = services::wrapProgramInPe(makeBody(64 * 1024));
  std::string good = services.signInstaller(image);
  ASSERT_FALSE(good.empty()) << "osslsigncode failed";
  // Anyone can make a self-signed certificate that names the publisher.
  services::TestCa selfMade(services::kTestPublisher);
  std::string selfSigned = signWith(image, {selfMade.certPem(), selfMade.keyPem()});
  std::string otherPublisher = signWith(image, services.ca().issueCodeSigning("Somebody Else"));
  std::string serverCertificate = signWith(image, services.ca().issueServer({"127.0.0.1"}));
  ASSERT_FALSE(selfSigned.empty());
  ASSERT_FALSE(otherPublisher.empty());
  ASSERT_FALSE(serverCertificate.empty());
  std::string tampered = good;
  tampered[0x200 + 100] ^= 0x01;  // one byte of the code section
  std::string appended = good + "extra bytes after the signature";
  struct Case {
    const char* name;
    std::string bytes;
    bool passes;
  } cases[] = {
      {"unsigned", image, false},
      {"self-signed certificate naming the publisher", selfSigned, false},
      {"under the test CA, another publisher", otherPublisher, false},
      {"under the test CA, not a code-signing certificate", serverCertificate, false},
      {"one byte of the code changed after signing", tampered, false},
      {"truncated", good.substr(0, good.size() - 700), false},
      {"cut in the middle of the image", good.substr(0, good.size() / 2), false},
      {"bytes appended after the signature", appended, false},
      {"not a PE image", makeBody(4096), false},
      {"empty", std::string(), false},
      {"correctly signed", good, true},
  };
  // Only the last case passes; every other case fails on the signature, the certificate's use, its
  // root, the publisher name or the image format.
  for (const Case& c : cases) EXPECT_EQ(signatureHolds(c.bytes), c.passes) << c.name;
  // A missing file fails the check rather than passing it.
  EXPECT_FALSE(checkFileSignature(L"C:\\missing.exe"));

  // The publisher is a deployment setting.
  ::setenv("CORVANE_INSTALLER_PUBLISHER", "Somebody Else", 1);
  EXPECT_TRUE(signatureHolds(otherPublisher));
  EXPECT_FALSE(signatureHolds(good));
  ::setenv("CORVANE_INSTALLER_PUBLISHER", services::kTestPublisher, 1);
}

// A stale 4000-byte ".tmp" makes the request ask for "bytes=4000-". The server answers with the
// whole file, and the result equals the body, so the stale bytes were discarded, not kept in front
// of it.
TEST_F(InstallerDownloadTest, RangeAnsweredInFullGivesACorrectFile) {
  std::string body = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  machine.writeFile(path + L".tmp", std::string(4000, 'z'));  // a stale partial file
  services::Fault full;
  full.ignoreRange = true;
  services.server().addFault(full);
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(services.server().requests().at(0).header("Range"), "bytes=4000-");
  EXPECT_TRUE(machine.readFile(path) == body);
}

// The 503 fault fires twice, so both resuming attempts fail and the libcurl attempt fetches the
// file. Each clock reading advances 400 ms. Every report stays below 100 percent and carries the
// body size as its total.
TEST_F(InstallerDownloadTest, CurlPathProgressIsThrottledAndNeverSays100) {
  std::string body = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  services::Fault refuse;  // both resuming attempts fail; the curl attempt succeeds
  refuse.status = 503;
  refuse.body = "busy";
  refuse.times = 2;
  services.server().addFault(refuse);
  std::atomic<std::uint32_t> now{10000};
  utility::machine::setTickSourceForTest([&] { return now.fetch_add(400); });
  LogRecorder log;
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(log.contains(L"download player by curl"));
  EXPECT_TRUE(machine.readFile(path) == body);
  ASSERT_FALSE(progress.empty());
  for (auto& [percent, received, total] : progress) {
    EXPECT_LT(percent, 100);
    EXPECT_EQ(total, static_cast<int>(body.size()));
  }
}

// With the clock frozen only the first report reaches the UI, and every callback must run on the
// UI thread.
TEST_F(InstallerDownloadTest, ProgressReachesTheUiAtMostOncePerSecond) {
  std::string body = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  services::Fault slow;
  slow.chunkDelayMs = 2;
  slow.chunkSize = 32768;
  services.server().addFault(slow);
  utility::machine::setTickSourceForTest([] { return 50000u; });  // the clock stands still
  bool uiThreadOnly = true;
  onProgress = [&](int percent, int received, int total) {
    uiThreadOnly = uiThreadOnly && UiDispatcher::isUiThread();
    progress.emplace_back(percent, received, total);
  };
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(progress.size(), 1u);  // the first report only
  EXPECT_TRUE(uiThreadOnly);
}

// The first run takes about 512 KiB / 32 KiB = 16 chunks × 20 ms ≈ 320 ms, yet the second call
// returns within 200 ms and both runs end in success.
TEST_F(InstallerDownloadTest, SecondRunQueuesBehindTheFirstWithoutBlocking) {
  std::string body = installerImage(512 * 1024);
  services.put("/dl/first.exe", body);
  services::Fault slow;
  slow.chunkDelayMs = 20;
  slow.chunkSize = 32768;
  services.server().addFault(slow);
  download->realDownloadPlayer();
  auto start = std::chrono::steady_clock::now();
  download->realDownloadPlayer();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  ASSERT_TRUE(waitOutcome(2));
  EXPECT_EQ(successes, 2);
  auto requests = services.server().requests();
  ASSERT_GE(requests.size(), 2u);
}

// stop must return within 4 s on a transfer stalled for 20 s. After cancelling owner's queued
// work, 300 ms of pumping deliver no progress and no outcome, and the download is no longer busy.
TEST_F(InstallerDownloadTest, NothingIsDeliveredAfterStopAndCancel) {
  services.put("/dl/first.exe", makeBody(100000));
  services::Fault stall;
  stall.chunkSize = 1000;
  stall.chunkDelayMs = 20000;
  services.server().addFault(stall);
  download->realDownloadPlayer();
  UiDispatcher::pumpUntil([&] { return services.server().requestCount() > 0; }, 5000);
  auto start = std::chrono::steady_clock::now();
  download->stop();
  UiDispatcher::cancel(&owner);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  UiDispatcher::pumpUntil([] { return false; }, 300);
  EXPECT_EQ(successes + failures, 0);
  EXPECT_TRUE(progress.empty());
  EXPECT_FALSE(download->busy());
}

// The download runs directly on this thread. Below 1000 ms the log shows 0, at 1000 ms it shows
// 30, and at 31000 ms it shows 60.
TEST_F(InstallerDownloadTest, ElapsedTimeIsLoggedInSteps) {
  services.put("/dl/first.exe", installerImage(4096));
  struct Case {
    std::uint32_t elapsedMs;
    const wchar_t* logged;
  } cases[] = {{500, L"ie download finished, success = 1, elapse = 0"},
               {1000, L"ie download finished, success = 1, elapse = 30"},
               {31000, L"ie download finished, success = 1, elapse = 60"}};
  for (const Case& c : cases) {
    // The first reading starts the run; every later one is elapsedMs further on.
    std::atomic<int> calls{0};
    std::uint32_t elapsed = c.elapsedMs;
    // The first reading returns 5000 and every later one 5000 + elapsed, so the run measures
    // exactly elapsedMs.
    utility::machine::setTickSourceForTest([&calls, elapsed] { return calls++ == 0 ? 5000u : 5000u + elapsed; });
    LogRecorder log;
    download->threadDownloadPlayerByIE();
    EXPECT_TRUE(log.contains(c.logged)) << c.elapsedMs;
  }
}

// The check reads "<path>.curl": a missing file and a 100-byte file fail with their own log lines,
// and a 4194304-byte file passes.
TEST_F(InstallerDownloadTest, PackageCheckOfTheCurlFile) {
  struct Case {
    std::size_t size;  // 0 = no file
    bool right;
    const wchar_t* logged;
  } cases[] = {{0, false, L"not exist"}, {100, false, L"tool small"}, {4194304, true, nullptr}};
  for (const Case& c : cases) {
    // Removed first so each case sees only its own file.
    utility::ufile::removeFile(path + L".curl");
    if (c.size > 0) machine.writeFile(path + L".curl", std::string(c.size, 'c'));
    LogRecorder log;
    EXPECT_EQ(download->isInstallPackageIsRight(), c.right);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

// ---- cut-short, tampered and partial installers ----

namespace {

// The collector stores each batch body as a JSON array of events. Bodies that are not arrays are
// skipped, and each event with a "failure_reason" property yields "eventKey:reason".
std::vector<std::string> collectedReasons(const LocalServices& services) {
  std::vector<std::string> reasons;
  for (const auto& batch : services::readCollectedBatches(services::telemetryStoreFile(services.stateFolder()))) {
    rapidjson::Document doc;
    doc.Parse(batch.body.c_str());
    if (!doc.IsArray()) continue;
    for (auto& e : doc.GetArray())
      if (e["properties"].HasMember("failure_reason"))
        reasons.push_back(std::string(e["eventKey"].GetString()) + ":" + e["properties"]["failure_reason"].GetString());
  }
  return reasons;
}

}  // namespace

TEST_F(InstallerDownloadTest, PlantedSelfSignedCacheIsDeletedReportedAndDownloadedAgain) {
  // A 10-minute wait means batches go out only when the reporter is woken, as wakeReporter does
  // below.
  CvReporter::instance().setWaitForTest(600000);
  CvReporter::instance().start(L"100234", L"device");
  services::TestCa selfMade(services::kTestPublisher);
  std::string planted = signWith(services::wrapProgramInPe(makeBody(64 * 1024)), {selfMade.certPem(), selfMade.keyPem()});
  ASSERT_FALSE(planted.empty());
  machine.writeFile(path, planted);
  std::string body = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  LogRecorder log;
  // A self-signed image naming the publisher sits at the final path. Right after the call it has
  // not been reused: it is found, rejected and deleted, and a single request under "/dl/"
  // downloads the installer again.
  download->realDownloadPlayer();
  EXPECT_EQ(successes, 0);  // not taken from the cache
  EXPECT_TRUE(log.contains(L"installer has downloaded"));
  EXPECT_FALSE(log.contains(L"file sign ok"));
  EXPECT_TRUE(log.contains(L"cached installer rejected, deleted: " + path));
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(machine.readFile(path) == body);
  EXPECT_EQ(services.server().requestCount("/dl/"), 1);

  events::wakeReporter();
  UiDispatcher::pumpUntil([&] { return !collectedReasons(services).empty(); }, 10000);
  // Shut down before the last read so the reporter's thread has stopped sending.
  CvReporter::instance().shutdown(5000);
  auto reasons = collectedReasons(services);
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "download_fail:cached_signature_untrusted"), reasons.end());
}

// Every route delivers a damaged installer: nothing is reported as downloaded and
// nothing stays under the installer's name.
TEST_F(InstallerDownloadTest, CutShortOrTamperedInstallerIsAFailedDownload) {
  std::string good = installerImage(2 * 1024 * 1024);
  ASSERT_FALSE(good.empty());
  std::string tampered = good;
  tampered[0x200 + 7] ^= 0x40;
  services::Fault noLengthCut;  // no Content-Length, the connection closed early
  noLengthCut.noContentLength = true;
  noLengthCut.dropAfterBytes = static_cast<std::int64_t>(good.size()) - 300000;
  services::Fault shortDeclared;  // the length announced is what arrives, but too little
  struct Case {
    const char* name;
    std::string served;
    services::Fault fault;
    // Whether the case's fault is installed; shortDeclared is a default fault and is never
    // installed.
    bool faulty;
  } cases[] = {
      {"no length, closed early", good, noLengthCut, true},
      {"declares too few bytes", good.substr(0, good.size() - 300000), shortDeclared, false},
      {"tampered after signing", tampered, shortDeclared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both URLs serve the same bytes, so every route delivers the damaged file, and the rejected
    // ".tmp" is deleted each time.
    services.server().clearFaults();
    if (c.faulty) services.server().addFault(c.fault);
    services.put("/dl/first.exe", c.served);
    services.put("/dl/spare.exe", c.served);
    successes = failures = 0;
    LogRecorder log;
    download->realDownloadPlayer();
    ASSERT_TRUE(waitOutcome());
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(utility::ufile::fileExists(path));
    EXPECT_FALSE(utility::ufile::fileExists(path + L".tmp"));
    EXPECT_TRUE(log.contains(L"downloaded installer rejected, deleted: " + path + L".tmp"));
  }
}

// A body that ends before its declared length fails; its part never takes the
// installer's name, so the next run does not find a "downloaded" installer.
TEST_F(InstallerDownloadTest, BodyShorterThanDeclaredFailsAndLeavesNothingUnderTheFinalName) {
  std::string good = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", good);
  services.put("/dl/spare.exe", good);
  services::Fault drop;  // every route, libcurl's too
  drop.dropAfterBytes = static_cast<std::int64_t>(good.size()) / 3;  // the resumed attempt breaks too
  // With the drop at a third of the body on every route, the resumed attempt breaks too. Neither
  // the final path nor ".tmpcur" is left behind.
  services.server().addFault(drop);
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(utility::ufile::fileExists(path));
  EXPECT_FALSE(utility::ufile::fileExists(path + L".tmpcur"));

  services.server().clearFaults();
  LogRecorder log;
  // The next run finds no cache and downloads again; it waits for two outcomes because the failure
  // already counts one.
  download->realDownloadPlayer();
  EXPECT_TRUE(log.contains(L"no cache"));
  EXPECT_FALSE(log.contains(L"installer has downloaded"));
  ASSERT_TRUE(waitOutcome(2));
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(machine.readFile(path) == good);
}

// A ".tmp" that already holds the whole file is answered 416: the download still
// ends with the installer in place, and the next run reuses it without traffic.
TEST_F(InstallerDownloadTest, CompleteTmpAnswered416StillEndsWithTheInstaller) {
  std::string good = installerImage(2 * 1024 * 1024);
  services.put("/dl/first.exe", good);
  services.put("/dl/spare.exe", good);
  // ".tmp" already holds the whole file, so the resumed request for "bytes=<size>-" is answered
  // 416. The run still ends in success, with the file renamed and no ".tmp" left.
  machine.writeFile(path + L".tmp", good);
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(machine.readFile(path) == good);
  EXPECT_FALSE(utility::ufile::fileExists(path + L".tmp"));
  auto requests = services.server().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].status, 416);

  services.server().clearRequests();
  // This run is served from the cache at once, with no request.
  download->realDownloadPlayer();
  EXPECT_EQ(successes, 2);  // from the cache
  EXPECT_EQ(services.server().requestCount(), 0);
}

}  // namespace
