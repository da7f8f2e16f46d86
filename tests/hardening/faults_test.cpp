// Faults from outside: stalled and broken transfers, a full drive, a locked
// registry, an unwritable log folder, a broken skin package, and the model torn down
// while every worker is busy. Each test states the outcome the installer gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "acquire/config_imp.h"
#include "acquire/installer_download.h"
#include "acquire/remote_config.h"
#include "app/qr_downloader_model.h"
#include "install/game_packages.h"
#include "install/install_test_support.h"
#include "support/local_services.h"
#include "support/package_view_recorder.h"
#include "support/test_machine.h"
#include "telemetry/reporter.h"
#include "toolkit/toolkit.h"
#include "tools/services/installer_signing.h"
#include "ui/skin_package.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/registry.h"
#include "utility/task.h"
#include "utility/ufile.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;
using testing_support::makeBody;
using utility::UiDispatcher;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// One hour per chunk is far above every receive timeout the fixture sets (1 s and 1.5 s), so only
// a stall limit can end such a transfer.
constexpr int kStallMs = 3600000;  // "forever" for a test

// A missing file makes the stream fail and yields an empty string, with no exception.
std::string readHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares file contents by size and first difference, never printing megabytes.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  // Returns at once when equal; otherwise the loop stops at the first differing index, or at the
  // shorter length when one is a prefix of the other. For 100 and 120 bytes that share the first
  // 100, it reports 100.
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at;
}

// Delays each chunk on paths starting with prefix by kStallMs, for times requests; the tests pass
// -1 where every request must stall.
services::Fault stall(const std::string& prefix, int times) {
  services::Fault f;
  f.pathPrefix = prefix;
  f.chunkDelayMs = kStallMs;
  f.times = times;
  return f;
}

// Closes the connection after the given number of body bytes on paths starting with prefix, for
// times requests.
services::Fault dropAfter(const std::string& prefix, std::int64_t bytes, int times) {
  services::Fault f;
  f.pathPrefix = prefix;
  f.dropAfterBytes = bytes;
  f.times = times;
  return f;
}

// The installer download on its own, with short stall limits.
class FaultInstallerDownload : public ::testing::Test {
 protected:
  // The profile is the machine description given to TestMachine; FaultFullDrive passes one that
  // maps D: to a small tmpfs.
  explicit FaultInstallerDownload(const std::string& profile = "") : machine(profile) {}
  // The Notification objects are fixture members passed by address, so they must outlive download.
  // The pause and timeouts are cut so that each stall ends within seconds instead of hanging the
  // test.
  void SetUp() override {
    ASSERT_TRUE(services.ok());
    values.playerUrl = services.wurl("/dl/first.exe");
    values.playerUrlSpare = services.wurl("/dl/spare.exe");
    values.playerVersion = L"9.1";
    onSuccess = [this] { ++successes; };
    onFail = [this] { ++failures; };
    onProgress = [this](int, int, int) { ++progressCalls; };
    InstallerDownload::Host host;
    host.ownerKey = &owner;
    host.downloadFolder = [this] { return folder; };
    host.catalogue = [this] { return values; };
    host.onDownloadProgress = &onProgress;
    host.onDownloadSuccess = &onSuccess;
    host.onDownloadFail = &onFail;
    download = std::make_unique<InstallerDownload>(host);
    // No pause is taken before the next attempt, so failing routes follow one another at once.
    download->setOfflinePauseForTest(0);
    download->firstDownloader().setReceiveTimeoutMs(1000);
    download->secondDownloader().setReceiveTimeoutMs(1000);
    download->curl().setTimeoutsForTest(5000, 5000, 1500);
  }
  // Destroys the download first, then drops every task still queued on the UI dispatcher under
  // owner's key, so no posted callback touches the counters after the fixture is gone.
  void TearDown() override {
    download.reset();
    UiDispatcher::cancel(&owner);
  }
  // The snapshot of successes plus failures lets several rounds run on one fixture: it pumps the
  // UI dispatcher until the next success or failure arrives, and returns false after 60 s without
  // one.
  bool runOnce() {
    int before = successes + failures;
    download->realDownloadPlayer();
    return UiDispatcher::pumpUntil([&] { return successes + failures > before; }, 60000);
  }
  std::string host(const std::wstring& path) const { return machine.host(path); }
  // An installer image of about size bytes, signed by the test publisher.
  std::string installerImage(std::size_t size, unsigned seed = 1) {
    return services.signInstaller(services::wrapProgramInPe(makeBody(size, seed)));
  }

  TestMachine machine;
  LocalServices services;
  // A Windows-style download folder inside the test machine; FaultFullDrive moves it to D:.
  std::wstring folder = L"C:\\dl\\";
  // Only its address is used, as the key under which tasks are queued on the dispatcher and later
  // cancelled.
  int owner = 0;
  CatalogueValues values;
  Notification<int, int, int> onProgress;
  Notification<> onSuccess, onFail;
  int successes = 0, failures = 0, progressCalls = 0;
  std::unique_ptr<InstallerDownload> download;
};

}  // namespace

// ---- a transfer that stalls forever ----

TEST_F(FaultInstallerDownload, StalledTransfersEndByTheStallLimitAndTheFallbackRuns) {
  std::string body = installerImage(2 * kMiB);
  services.put("/dl/first.exe", body);
  services.put("/dl/spare.exe", body);
  // Both resuming attempts stall after their headers; libcurl then gets the file.
  services.server().addFault(stall("/dl/", 2));
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(sameBytes(readHost(host(download->installerFilePath())), body));
  // Two stalled resuming requests plus the one libcurl request that fetched the file make 3.
  EXPECT_EQ(services.server().requestCount("/dl/"), 3);
}

TEST_F(FaultInstallerDownload, AStallOnEveryRouteEndsInTheFailureOutcome) {
  services.put("/dl/first.exe", makeBody(2 * kMiB));
  services.put("/dl/spare.exe", makeBody(2 * kMiB));
  // With -1 every request under /dl/ stalls, so the two resuming attempts and libcurl all run out,
  // and a single failure is reported.
  services.server().addFault(stall("/dl/", -1));
  LogRecorder log;
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(successes, 0);
  EXPECT_TRUE(log.contains(L"download 2 error"));
  // This log line shows that the libcurl route also ran to its end before the failure was
  // reported.
  EXPECT_TRUE(log.contains(L"download player by curl end. ret :0"));
}

// ---- the server closing the connection at random points ----

TEST_F(FaultInstallerDownload, ConnectionsClosedAtRandomPointsAreResumedIntoTheExactFile) {
  std::string body = installerImage(3 * kMiB, 5);
  services.put("/dl/first.exe", body);
  services.put("/dl/spare.exe", body);
  // A fixed seed, so every run draws the same break points and a failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Empties the download folder so that no .tmp file left by the previous round is resumed.
    std::filesystem::remove_all(host(L"C:\\dl"));
    services.server().clearFaults();
    // Break points fall between 1 and size-1, so every broken answer carries some bytes but never
    // the whole body.
    std::uniform_int_distribution<std::int64_t> point(1, static_cast<std::int64_t>(body.size()) - 1);
    // Round 0-1: the first attempt breaks; round 2-3: both resuming attempts break.
    services.server().addFault(dropAfter("/dl/first.exe", point(random), 1));
    // A quarter of a draw, so the spare route breaks early, after at most a quarter of the body.
    if (round >= 2) services.server().addFault(dropAfter("/dl/spare.exe", point(random) / 4, 1));
    ASSERT_TRUE(runOnce());
    // failures is never reset between rounds, so this checks that no round so far has failed.
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(sameBytes(readHost(host(download->installerFilePath())), body));
  }
}

namespace {

using PackageView = testing_support::PackageViewRecorder;

}  // namespace

TEST(FaultGamePackage, APackageBrokenAtRandomPointsIsFetchedAgainWhole) {
  const std::wstring installPath = L"C:\\emu\\";
  std::mt19937 random(11);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TestMachine machine;
    LocalServices services;
    ASSERT_TRUE(services.ok());
    install_test::placeStandin(machine, installPath + L"qrconsole.exe");
    std::string body = makeBody(2 * kMiB, 9);
    services.put("/p.apk", body);
    std::uniform_int_distribution<std::int64_t> point(1, static_cast<std::int64_t>(body.size()) - 1);
    // Round 0 breaks one request, round 1 two and round 2 three; the worker's retries must cope
    // with each.
    services.server().addFault(dropAfter("/p.apk", point(random), round + 1));

    AppRecord record;
    record.name = L"game";
    record.apkUrl = services.wurl("/p.apk");
    record.package = L"com.p";
    GamePackageJob job;
    job.installPath = installPath;
    job.apps = {record};
    PackageView view;
    // The address keys the tasks that the worker queues on the dispatcher; cancelling them after
    // the worker's scope keeps one round's tasks from running in the next.
    const char owner = 0;
    {
      // The scope makes the worker stop and be destroyed before the file on disk is checked.
      GamePackageWorker worker(&view, &owner);
      worker.setInstallPhasePauseForTest(10);
      ASSERT_TRUE(worker.start(job));
      ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return view.done; }, 60000));
      worker.stop(5000);
    }
    UiDispatcher::cancel(&owner);
    // Two breaks: a later attempt gets it whole. Three: every attempt broke, and no
    // cut file is ever left under the package's name.
    std::string file = machine.host(installPath + L"\\game.apk");
    // In the last round either no file exists or it is the whole body; a cut file under the
    // package's name fails both branches.
    if (round < 2) EXPECT_TRUE(sameBytes(readHost(file), body));
    else EXPECT_TRUE(!std::filesystem::exists(file) || sameBytes(readHost(file), body));
  }
}

TEST(FaultCampaignImage, AnImageBrokenMidwayIsFetchedAgainOrNotUsed) {
  std::mt19937 random(3);
  // times 1 breaks only the first image request, so a second fetch can succeed; -1 breaks every
  // request, so the image never arrives whole.
  for (int times : {1, -1}) {
    SCOPED_TRACE(times);
    TestMachine machine;
    LocalServices services;
    ASSERT_TRUE(services.ok());
    std::string image = makeBody(64 * 1024, 4);
    services.put("/img/bg.jpg", image);
    // The campaign document points installBg at the local image, so fetching the campaign also
    // fetches the image.
    services.put("/mnq/properties/100234.json",
                 R"({"data":{"packageName":"p","installBg":")" + services.url("/img/bg.jpg") + R"("}})");
    std::uniform_int_distribution<std::int64_t> point(1, static_cast<std::int64_t>(image.size()) - 1);
    services.server().addFault(dropAfter("/img/", point(random), times));

    std::vector<std::wstring> backgrounds;
    RemoteConfig::Host host;
    host.openId = [] { return std::wstring(L"100234"); };
    host.package = [] { return std::wstring(); };
    host.setPackage = [](const std::wstring&) {};
    host.apps = [] { return AppList(); };
    host.appendApp = [](const AppRecord&) {};
    // Records only non-empty background paths, so a background that is never handed over leaves
    // the vector empty.
    host.campaignAssets = [&](const std::wstring& bg, const std::wstring&, const std::wstring&) {
      if (!bg.empty()) backgrounds.push_back(bg);
    };
    // The image folder exists by then in a real run (the installer's cache file lives there).
    std::filesystem::create_directories(machine.host(utility::ufile::getAppDataDir() + L"\\rizozorizava"));
    LogRecorder log;
    RemoteConfig config(host);
    config.curl().setTimeoutsForTest(5000, 5000, 3000);
    config.getPackageByOpenID();
    if (times == 1) {
      // On an unexpected count, every recorded log line is reported as a failure to show why.
      if (backgrounds.size() != 1u)
        for (const auto& line : log.lines()) ADD_FAILURE() << line.function << " " << utility::wideToUtf8(line.message);
      ASSERT_EQ(backgrounds.size(), 1u);
      EXPECT_TRUE(sameBytes(readHost(machine.host(backgrounds[0])), image));
    } else {
      EXPECT_TRUE(backgrounds.empty());  // a broken image is never shown
    }
  }
}

// ---- a drive that runs out of space during the download ----

namespace {

// A 1 MiB tmpfs as drive D:. Needs root (mount); the test is skipped otherwise.
class SmallDrive {
 public:
  SmallDrive() {
    folder_ = testing_support::makeTempDir("corvane-small-drive-");
    // The geteuid check short-circuits, so mount is tried only as root; if it fails, mounted_
    // stays false and the fixtures skip.
    mounted_ = ::geteuid() == 0 && std::system(("mount -t tmpfs -o size=1m tmpfs '" + folder_ + "' 2>/dev/null").c_str()) == 0;
  }
  // Unmounts only what this object mounted, then removes the folder.
  ~SmallDrive() {
    if (mounted_) std::system(("umount '" + folder_ + "'").c_str());
    std::filesystem::remove_all(folder_);
  }
  bool mounted() const { return mounted_; }
  // Remounts at 16 MiB, enough for the 3 MiB installer next to its partial file; returns false if
  // the remount fails.
  bool grow() { return std::system(("mount -o remount,size=16m '" + folder_ + "'").c_str()) == 0; }
  // Machine profile that maps C: to drive_c and D: to the tmpfs folder, both as fixed drives.
  std::string profile() const { return "[drive C]\npath=drive_c\ntype=fixed\n\n[drive D]\npath=" + folder_ + "\ntype=fixed\n"; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// One drive is shared by every FaultFullDrive test and unmounted by the static destructor at
// process exit; once grown, it stays at 16 MiB for any later test.
SmallDrive& smallDrive() {
  static SmallDrive drive;
  return drive;
}

class FaultFullDrive : public FaultInstallerDownload {
 protected:
  // Passes the drive's profile to the base fixture, then points downloads at D: so they land on
  // the tmpfs.
  FaultFullDrive() : FaultInstallerDownload(smallDrive().profile()) { folder = L"D:\\dl\\"; }
  void SetUp() override {
    // The skip comes before the base SetUp, so no download is wired up when there is no tmpfs.
    if (!smallDrive().mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    FaultInstallerDownload::SetUp();
  }
};

}  // namespace

TEST_F(FaultFullDrive, ADriveFullMidwayFailsClearlyAndLeavesAResumablePartialFile) {
  // A 3 MiB installer cannot fit on a 1 MiB drive, so the first run must end in the failure
  // outcome.
  std::string body = installerImage(3 * kMiB, 2);
  services.put("/dl/first.exe", body);
  services.put("/dl/spare.exe", body);
  LogRecorder log;
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(successes, 0);
  EXPECT_TRUE(log.contains(L"download 2 error"));

  // What reached the drive is the start of the file, kept for the next attempt.
  std::string partial = readHost(host(download->installerFilePath() + L".tmp"));
  ASSERT_FALSE(partial.empty());
  ASSERT_LT(partial.size(), body.size());
  // The partial must equal the body's first bytes exactly, so resuming from its length yields the
  // exact file.
  EXPECT_TRUE(sameBytes(partial, body.substr(0, partial.size())));

  // With room again, the next run continues from there into the exact file.
  ASSERT_TRUE(smallDrive().grow());
  // libcurl's partial copy never takes the installer's name.
  EXPECT_FALSE(std::filesystem::exists(host(download->installerFilePath())));
  int rangesBefore = 0;
  for (const auto& r : services.server().requests()) rangesBefore += r.header("Range").empty() ? 0 : 1;
  ASSERT_TRUE(runOnce());
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(sameBytes(readHost(host(download->installerFilePath())), body));
  auto requests = services.server().requests();
  ASSERT_FALSE(requests.empty());
  bool resumed = false;
  for (const auto& r : requests)
    if (r.header("Range") == "bytes=" + std::to_string(partial.size()) + "-") resumed = true;
  EXPECT_TRUE(resumed) << "no request continued from " << partial.size();
}

// ---- the registry held locked by another process ----

TEST(FaultRegistry, AWriteWaitsForAnotherProcessHoldingTheDatabaseAndSucceeds) {
  TestMachine machine;
  using namespace utility::reg;
  // The first write creates registry.db under the machine root, which the child process then
  // locks.
  ASSERT_TRUE(writeString(HKEY_CURRENT_USER, L"Software\\Corvane", L"Before", L"1"));
  std::string db = machine.root() + "/registry.db";
  ASSERT_TRUE(std::filesystem::exists(db));

  // The pipe tells the parent when the child holds the lock, so the write below is certain to meet
  // it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child takes an exclusive SQLite transaction, signals through the pipe, holds the lock for
  // 2.5 s and then commits; exit codes 2 to 4 tell which step failed.
  if (child == 0) {
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) ::_exit(2);
    if (sqlite3_exec(handle, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(3);
    char ok = 1;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
    ::usleep(2500 * 1000);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    ::_exit(0);
  }
  ::close(ready[1]);
  char got = 0;
  // Blocks until the child signals; if the child exits before locking, the read sees end of file
  // and returns 0, failing the assertion.
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);

  // Reads go on while the other process holds its write lock; the write waits for it.
  std::wstring value;
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\Corvane", L"Before", value));
  EXPECT_EQ(value, L"1");
  // Passes only if the registry write waits out the child's 2.5 s hold instead of failing on a
  // busy database.
  EXPECT_TRUE(writeString(HKEY_CURRENT_USER, L"Software\\Corvane", L"During", L"2"));
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status of 0 confirms that the child took and released the lock.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(readString(HKEY_CURRENT_USER, L"Software\\Corvane", L"During", value));
  EXPECT_EQ(value, L"2");
}

// ---- an unwritable log folder ----

TEST(FaultLog, AnUnwritableLogFolderLosesRecordsButNeverBlocksOrGrows) {
  TestMachine machine;
  // A regular file stands where the log folder would be, so downloader.log can never be created
  // inside it.
  std::string blocker = machine.root() + "/not_a_folder";
  std::ofstream(blocker) << "a file where the log folder should be";
  {
    LogFile file(blocker + "/downloader.log");
    std::vector<std::thread> writers;
    // Three threads append 60,000 records in all while nothing can be written; the test passes
    // only if every append returns and the scope ends.
    for (int t = 0; t < 3; ++t)
      writers.emplace_back([&file] {
        for (int i = 0; i < 20000; ++i) file.append("record that goes nowhere\r\n");
      });
    for (auto& w : writers) w.join();
  }  // the writer thread ends and takes what is pending with it
  // The blocking file is left untouched: it is still a regular file holding its original text.
  EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
  EXPECT_EQ(readHost(blocker), "a file where the log folder should be");
}

// ---- a skin package that does not open ----

TEST(FaultSkin, ABrokenSkinPackageIsRefusedAndNoFileIsServedFromIt) {
  std::string good(static_cast<const char*>(skinPackageData()), skinPackageSize());
  ASSERT_GT(good.size(), 64u);
  std::string flipped = good;
  // Inverts every 97th byte from offset 32 on, leaving the first 32 bytes intact so the damage
  // falls past the header.
  for (std::size_t i = 32; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
  // The inputs range from empty, through plain text, header only, half an archive and scattered
  // damage, to random bytes.
  const std::string broken[] = {
      std::string(),
      "not an archive at all",
      good.substr(0, 32),           // the signature header only
      good.substr(0, good.size() / 2),
      flipped,
      makeBody(256 * 1024, 6),
  };
  for (const std::string& bytes : broken) {
    SCOPED_TRACE(bytes.size());
    LogRecorder log;
    std::string text;
    EXPECT_FALSE(toolkit::LoadSkinArchive(bytes.data(), bytes.size()));
    // A refused load leaves no archive loaded and no file readable from it.
    EXPECT_FALSE(toolkit::HasSkinArchive());
    EXPECT_FALSE(toolkit::ReadSkinFile(L"multi_language.tsv", text));
    EXPECT_TRUE(log.containsPrefix(L"skin archive is empty") || log.containsPrefix(L"open skin archive failed") ||
                log.containsPrefix(L"read skin archive failed"));
  }
  // The good package still loads afterwards, so a refusal leaves the loader usable.
  ASSERT_TRUE(toolkit::LoadSkinArchive(good.data(), good.size()));
  std::string text;
  EXPECT_TRUE(toolkit::ReadSkinFile(L"multi_language.tsv", text));
}

// ---- the model torn down while every worker is busy ----

TEST(FaultTeardown, ClearWithEveryWorkerBusyReturnsAndNothingRunsAfterIt) {
  TestMachine machine;
  LocalServices services;
  ASSERT_TRUE(services.ok());
  const std::wstring installPath = L"C:\\tessaro\\Corvane9\\";
  services.put("/cv/duzudidov", R"({"mnq9":{"url":"https://h/a.exe"}})");
  services.put("/dl/first.exe", makeBody(2 * kMiB));
  services.put("/dl/spare.exe", makeBody(2 * kMiB));
  // Every request under /cv/ and /dl/ stalls, which keeps the configuration and download workers
  // busy until clear().
  services.server().addFault(stall("/cv/", -1));
  services.server().addFault(stall("/dl/", -1));

  QrDownloaderModel& model = QrDownloaderModel::instance();
  ConfigImp::instance().setEdition(3);
  int late = 0;
  bool cleared = false;
  // Counts a notification only once cleared is set, so anything delivered during or after clear()
  // shows up as late.
  auto count = [&] {
    if (cleared) ++late;
  };
  model.onDownloadProgress = [&](int, int, int) { count(); };
  model.onDownloadSuccess = [&] { count(); };
  model.onDownloadFail = [&] { count(); };
  model.onInstallError = [&](int) { count(); };
  model.onInstallEnded = [&](bool) { count(); };

  // The configuration worker: its catalogue read stalls.
  model.init(nullptr);
  model.setInstallPath(installPath);
  // The download worker: its transfer stalls.
  CatalogueValues values;
  values.playerUrl = services.wurl("/dl/first.exe");
  values.playerUrlSpare = services.wurl("/dl/spare.exe");
  values.playerVersion = L"9.0.1";
  model.remoteConfig().setCatalogue(values);
  model.realDownloadPlayer();
  // The install worker: the full installer hangs.
  std::wstring installer = ConfigImp::instance().getInstallerFilePath(installPath, L"9.0.1");
  install_test::placeStandin(machine, installer);
  ::setenv("CORVANE_STANDIN", "result=hang;progress=0", 1);
  model.installerRun().setInstallWaitForTest(1500);
  model.installPlayer();

  ASSERT_TRUE(UiDispatcher::pumpUntil(
      [&] {
        return services.server().requestCount("/cv/") >= 1 && services.server().requestCount("/dl/") >= 1 &&
               !install_test::readRuns(machine.host(installPath)).empty();
      },
      20000));
  LogRecorder log;
  // Set before clear(), so a notification delivered during clear() counts as late too.
  cleared = true;
  model.clear();
  EXPECT_TRUE(log.contains(L"clear end"));
  // Whatever the abandoned workers still finish, nothing reaches the window.
  UiDispatcher::pumpUntil([] { return false; }, 3000);
  EXPECT_EQ(late, 0);
  EXPECT_FALSE(model.installerDownload().busy());

  ::unsetenv("CORVANE_STANDIN");
  for (const auto& r : install_test::readRuns(machine.host(installPath))) ::kill(r.pid, SIGKILL);
  // The model is a shared instance and these callbacks capture this test's locals, so they are
  // cleared before those locals go out of scope.
  model.onDownloadProgress = nullptr;
  model.onDownloadSuccess = nullptr;
  model.onDownloadFail = nullptr;
  model.onInstallError = nullptr;
  model.onInstallEnded = nullptr;
  // Waits up to 2000 ms for the reporter to shut down.
  CvReporter::instance().shutdown(2000);
}

// ---- a server answer that never ends ----

TEST(FaultEndlessAnswer, TheCatalogueAndTheCampaignEndAtTheBoundAndTheBuiltInUrlIsUsed) {
  TestMachine machine;
  LocalServices services;
  ASSERT_TRUE(services.ok());
  ConfigImp::instance().setEdition(3);
  services.put("/cv/duzudidov", R"({"mnq9":{"url":"https://h/a.exe"}})");
  services.put("/mnq/properties/100234.json",
               R"({"data":{"packageName":"com.example.game","installFileName":"Game","installApkUrl":"https://h/g.apk"}})");
  services::Fault endless;  // every path: the valid document, then blanks without end
  endless.endless = true;
  services.server().addFault(endless);

  AppList apps;
  int downloads = 0;
  std::wstring urlAtDownload;
  // config is declared before host because startDownload's lambda reads config's URL at the moment
  // the download starts.
  RemoteConfig config;
  RemoteConfig::Host host;
  host.openId = [] { return std::wstring(L"100234"); };
  host.package = [] { return std::wstring(); };
  host.setPackage = [](const std::wstring&) {};
  host.apps = [&] { return apps; };
  host.appendApp = [&](const AppRecord& r) { apps.push_back(r); };
  host.startDownload = [&] {
    ++downloads;
    urlAtDownload = config.playerUrl();
  };
  host.setInstallState = [](int) {};
  config.setHost(host);
  // Only the bound can end these transfers: no overall time limit.
  config.curl().setTimeoutsForTest(8000, 3600000, 60000);

  LogRecorder log;
  config.threadGetPlayerUrl();  // the catalogue, then the campaign (no records yet)
  const std::wstring tooLarge =
      L"answer larger than " + std::to_wstring(utility::http::kMaxMemoryBodyBytes) + L" bytes";
  // Both clients tried both documents, and each transfer ended at the bound.
  EXPECT_EQ(services.server().requestCount("/cv/duzudidov"), 2);
  EXPECT_EQ(services.server().requestCount("/mnq/properties"), 2);
  // 2 documents × 2 clients make 4 transfers, each logged once as too large.
  EXPECT_EQ(log.count(tooLarge), 4);
  EXPECT_TRUE(log.contains(L"error 2"));
  // Nothing is taken from the oversized answers, although each begins with a valid document: no
  // URL and no records.
  EXPECT_EQ(config.playerUrl(), L"");
  EXPECT_TRUE(apps.empty());

  // The flow goes on as after any failed fetch: the built-in URL at the second tick.
  config.setRetryTimingForTest(20, 10);
  // With the retry timing shortened, the flow falls back to the built-in URL, which startDownload
  // captures when the download starts.
  config.startDownloadPlayerEx();
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return downloads > 0; }, 5000));
  EXPECT_EQ(urlAtDownload, ConfigImp::instance().getDefaultInstallerUrl());
}
