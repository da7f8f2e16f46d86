#include "acquire/installer_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>

#include "support/local_services.h"
#include "support/test_machine.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/ufile.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;
using testing_support::makeBody;
using utility::UiDispatcher;

namespace {

// A minimal PE32 image: headers and one code section.
std::string makePe() {
  std::string pe(1024, '\0');
  auto put16 = [&](std::size_t at, unsigned v) { pe[at] = char(v & 0xFF); pe[at + 1] = char((v >> 8) & 0xFF); };
  auto put32 = [&](std::size_t at, unsigned v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  pe[0] = 'M';
  pe[1] = 'Z';
  put32(0x3C, 0x40);
  std::memcpy(&pe[0x40], "PE\0\0", 4);
  std::size_t coff = 0x44;
  put16(coff, 0x14c);
  put16(coff + 2, 1);
  put16(coff + 16, 224);
  put16(coff + 18, 0x0102);
  std::size_t opt = coff + 20;
  put16(opt, 0x10b);
  put32(opt + 4, 512);
  put32(opt + 16, 0x1000);
  put32(opt + 20, 0x1000);
  put32(opt + 24, 0x2000);
  put32(opt + 28, 0x400000);
  put32(opt + 32, 0x1000);
  put32(opt + 36, 0x200);
  put16(opt + 40, 6);
  put16(opt + 48, 6);
  put32(opt + 56, 0x2000);
  put32(opt + 60, 0x200);
  put16(opt + 68, 2);
  put32(opt + 72, 0x100000);
  put32(opt + 76, 0x1000);
  put32(opt + 80, 0x100000);
  put32(opt + 84, 0x1000);
  put32(opt + 92, 16);
  std::size_t sec = opt + 224;
  std::memcpy(&pe[sec], ".text", 5);
  put32(sec + 8, 0x1000);
  put32(sec + 12, 0x1000);
  put32(sec + 16, 0x200);
  put32(sec + 20, 0x200);
  put32(sec + 36, 0x60000020);
  pe[0x200] = char(0xC3);
  return pe;
}

class InstallerDownloadTest : public ::testing::Test {
 protected:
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
  void TearDown() override {
    download.reset();
    UiDispatcher::cancel(&owner);
    utility::machine::setTickSourceForTest(nullptr);
  }
  bool waitOutcome(int count = 1) {
    return UiDispatcher::pumpUntil([&] { return successes + failures >= count; }, 20000);
  }
  std::string signedPe() {
    std::string dir = services.stateFolder();
    auto key = services.ca().issueCodeSigning("Corvane Signing");
    services::writeTextFile(dir + "/sign.pem", key.certPem);
    services::writeTextFile(dir + "/sign.key", key.keyPem);
    services::writeTextFile(dir + "/plain.exe", makePe());
    std::string command = "osslsigncode sign -certs " + dir + "/sign.pem -key " + dir + "/sign.key -in " + dir +
                          "/plain.exe -out " + dir + "/signed.exe >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(dir + "/signed.exe", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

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

TEST_F(InstallerDownloadTest, DroppedFirstAttemptIsResumedBySecondFromItsSize) {
  std::string body = makeBody(3 * 1024 * 1024);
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
  EXPECT_EQ(machine.readFile(path), body);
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

TEST_F(InstallerDownloadTest, UnknownLengthIsMeasuredAgainst300000000) {
  services::Fault noLength;
  noLength.noContentLength = true;
  services.server().addFault(noLength);
  std::string body = makeBody(1024 * 1024);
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

TEST_F(InstallerDownloadTest, SignedCacheIsReusedWithoutTrafficAndUnsignedIsDownloadedAgain) {
  std::string signedImage = signedPe();
  ASSERT_FALSE(signedImage.empty()) << "osslsigncode failed";
  EXPECT_TRUE(checkFileSignature(utility::machine::toWindowsPath(services.stateFolder() + "/signed.exe")));
  machine.writeFile(path, signedImage);
  LogRecorder log;
  download->realDownloadPlayer();
  EXPECT_EQ(successes, 1);  // at once, on the calling thread
  EXPECT_TRUE(log.contains(L"file sign ok"));
  EXPECT_EQ(services.server().requestCount(), 0);

  std::string body = makeBody(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  machine.writeFile(path, makePe());  // same image without a signature
  EXPECT_FALSE(checkFileSignature(path));
  successes = 0;
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(machine.readFile(path), body);
  EXPECT_EQ(services.server().requestCount(), 1);
}

TEST_F(InstallerDownloadTest, SignatureCheckRejectsDamagedFiles) {
  std::string image = signedPe();
  ASSERT_FALSE(image.empty());
  std::string truncated = image.substr(0, image.size() - 200);
  std::string garbage = makeBody(4096);
  for (const std::string& content : {truncated, garbage, std::string()}) {
    machine.writeFile(L"C:\\bad.exe", content);
    EXPECT_FALSE(checkFileSignature(L"C:\\bad.exe"));
  }
  EXPECT_FALSE(checkFileSignature(L"C:\\missing.exe"));
}

TEST_F(InstallerDownloadTest, RangeAnsweredInFullGivesACorrectFile) {
  std::string body = makeBody(2 * 1024 * 1024);
  services.put("/dl/first.exe", body);
  machine.writeFile(path + L".tmp", std::string(4000, 'z'));  // a stale partial file
  services::Fault full;
  full.ignoreRange = true;
  services.server().addFault(full);
  download->realDownloadPlayer();
  ASSERT_TRUE(waitOutcome());
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(services.server().requests().at(0).header("Range"), "bytes=4000-");
  EXPECT_EQ(machine.readFile(path), body);
}

TEST_F(InstallerDownloadTest, CurlPathProgressIsThrottledAndNeverSays100) {
  std::string body = makeBody(2 * 1024 * 1024);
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
  EXPECT_EQ(machine.readFile(path), body);
  ASSERT_FALSE(progress.empty());
  for (auto& [percent, received, total] : progress) {
    EXPECT_LT(percent, 100);
    EXPECT_EQ(total, static_cast<int>(body.size()));
  }
}

TEST_F(InstallerDownloadTest, ProgressReachesTheUiAtMostOncePerSecond) {
  std::string body = makeBody(2 * 1024 * 1024);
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

TEST_F(InstallerDownloadTest, SecondRunQueuesBehindTheFirstWithoutBlocking) {
  std::string body = makeBody(512 * 1024);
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

TEST_F(InstallerDownloadTest, ElapsedTimeIsLoggedInSteps) {
  services.put("/dl/first.exe", makeBody(4096));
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
    utility::machine::setTickSourceForTest([&calls, elapsed] { return calls++ == 0 ? 5000u : 5000u + elapsed; });
    LogRecorder log;
    download->threadDownloadPlayerByIE();
    EXPECT_TRUE(log.contains(c.logged)) << c.elapsedMs;
  }
}

TEST_F(InstallerDownloadTest, PackageCheckOfTheCurlFile) {
  struct Case {
    std::size_t size;  // 0 = no file
    bool right;
    const wchar_t* logged;
  } cases[] = {{0, false, L"not exist"}, {100, false, L"tool small"}, {4194304, true, nullptr}};
  for (const Case& c : cases) {
    utility::ufile::removeFile(path + L".curl");
    if (c.size > 0) machine.writeFile(path + L".curl", std::string(c.size, 'c'));
    LogRecorder log;
    EXPECT_EQ(download->isInstallPackageIsRight(), c.right);
    if (c.logged) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

}  // namespace
