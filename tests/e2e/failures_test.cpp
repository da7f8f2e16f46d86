// End-to-end scenarios of the unhappy roads: every download route failing and the
// retry, the full installer's failure message, a second instance, the system
// gates of the machine profile, and a run killed in the middle of the download.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e_support.h"

using e2e::Program;
using e2e::Scenario;
using e2e::Window;
using e2e::kLaunchName;
using e2e::kMainWidth;
using e2e::kBoxWidth;

namespace {

// Registry key whose InstallDir and Version values show whether the full installer registered
// itself; the tests treat an empty InstallDir as proof that no install happened.
constexpr const wchar_t* kEditionKey = L"Software\\tessaro\\Corvane9";

// Counts events whose key matches exactly, so a test can demand that a report was sent exactly
// once or never.
int count(const std::vector<e2e::Event>& events, const std::string& key) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const e2e::Event& e) { return e.key == key; }));
}

// Returns the first matching event, or nullptr when there is none, so callers assert non-null
// before reading its fields; the pointer is valid only while the vector lives.
const e2e::Event* findEvent(const std::vector<e2e::Event>& events, const std::string& key) {
  for (const auto& e : events)
    if (e.key == key) return &e;
  return nullptr;
}

// Uses the error_code overload so a missing file gives 0 instead of throwing, which lets a poll
// start before the .tmp file exists.
std::uintmax_t hostSize(const std::string& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

TEST(EndToEndFailures, AllDownloadRoutesFailThenTheRetryInstalls) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  // Every installer request answers 404 until three requests have used up the fault, so the whole
  // first round fails and only the retry gets the real file.
  services::Fault notFound;
  notFound.pathPrefix = Scenario::kInstallerPath;
  notFound.status = 404;
  notFound.body = "missing";
  notFound.times = 3;  // both resuming attempts and the curl attempt
  s.services().server().addFault(notFound);

  Program program = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(program)) << s.log();
  Window box;
  ASSERT_TRUE(s.waitWindow(program, kBoxWidth, box, e2e::kFlowMs)) << s.log();
  // The log is written by its own thread: poll for the lines.
  EXPECT_TRUE(s.waitLog("download 1 error"));
  EXPECT_TRUE(s.waitLog("download 2 error"));
  EXPECT_TRUE(s.waitLog("package too small"));
  // The curl attempt's error page is set aside, never taken for the installer.
  EXPECT_EQ(s.readFile(std::wstring(Scenario::kInstallerFile) + L".tmpcur"), "missing");
  EXPECT_FALSE(s.exists(Scenario::kInstallerFile));

  s.clickBoxButton(box, 0, 2);  // "重试"
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();
  // Three failing requests from the first round plus the retry's one successful request make 4.
  EXPECT_EQ(s.services().server().requestCount(Scenario::kInstallerPath), 4);
  EXPECT_EQ(s.readFile(Scenario::kInstallerFile), s.installerBytes());
  EXPECT_EQ(s.registryValue(kEditionKey, L"InstallDir"), Scenario::kInstallFolder);
  auto events = s.events();
  std::string keys;
  for (const auto& e : events) keys += e.key + " ";
  // download_fail is counted once although three routes failed, so it is reported per failed
  // round, not per route.
  EXPECT_EQ(count(events, "download_fail"), 1) << keys;
  EXPECT_EQ(count(events, "download_success"), 1) << keys;
  EXPECT_EQ(count(events, "complete_install"), 1) << keys << s.log();
}

TEST(EndToEndFailures, InstallerFailureShowsTheHelpBoxAndDeletesTheInstallerAtExit) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  s.serveInstaller("result=fail\ncode=1603\n");

  Program program = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(program)) << s.log();
  ASSERT_TRUE(s.waitLog("install error 1603")) << s.log();
  Window box;
  ASSERT_TRUE(s.waitWindow(program, kBoxWidth, box)) << s.log();
  // The installer file is still present while the box is shown; it is deleted only at exit, which
  // is checked after waitExit.
  EXPECT_TRUE(s.exists(Scenario::kInstallerFile));
  EXPECT_TRUE(e2e::waitFor([&] { return s.hasEvent("downloader_install_fail"); }, e2e::kStartMs));

  s.clickBoxButton(box, 0, 1);  // "view_help": opens the help page and closes the window
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();
  auto urls = s.openedUrls();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].find("/docs/dur-udir-ovu-did-idareza-ru-vo-zu-vi-veduzu-rid-uzer-oz-ode-va-riz-eza-vor-iz"),
            std::string::npos) << urls[0];
  EXPECT_FALSE(s.exists(Scenario::kInstallerFile)) << "the failed installer is deleted at exit";
  auto events = s.events();
  const e2e::Event* failure = findEvent(events, "downloader_install_fail");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->failureReason, "errorcode_1603");
  EXPECT_EQ(count(events, "complete_install"), 0);
}

TEST(EndToEndFailures, SecondInstanceBringsTheFirstForwardAndLeaves) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  Program first = s.launch(kLaunchName);
  Window main;
  ASSERT_TRUE(s.waitWindow(first, kMainWidth, main)) << s.log();
  ASSERT_TRUE(s.waitLog("has net?")) << s.log();

  Program second = s.launch(kLaunchName, "", true);
  ASSERT_TRUE(second.waitExit(e2e::kFlowMs)) << s.log();
  // WIFEXITED rules out death by a signal, and a status of 0 means the second instance handed over
  // and left without error.
  EXPECT_TRUE(WIFEXITED(second.exitStatus()) && WEXITSTATUS(second.exitStatus()) == 0);
  EXPECT_TRUE(s.logHas("It's exist"));
  // This line is logged by the first instance, so it proves the second instance's message reached
  // the first.
  EXPECT_TRUE(s.waitLog("onHandleWindowIPC, msg = 11123")) << s.log();
  EXPECT_TRUE(first.running());
  Window stillThere;
  EXPECT_TRUE(s.waitWindow(first, kMainWidth, stillThere, 1000));

  first.signal(SIGTERM);  // ends the message loop like the quit message
  ASSERT_TRUE(first.waitExit(e2e::kFlowMs));
  // The single start_download comes from the first instance, and with no install clicked nothing
  // was requested from the server.
  EXPECT_EQ(count(s.events(), "start_download"), 1) << "the second instance raises nothing";
  EXPECT_EQ(s.services().server().requestCount(Scenario::kInstallerPath), 0);
}

// One machine profile that must stop the installer before any download: system is the profile text
// given to Scenario, cancelReason the reason expected on user_cancel, and buttons the button index
// clicked on the gate box.
struct GateCase {
  const char* name;
  const char* system;
  const char* cancelReason;
  int buttons;
};

// Lets gtest print a case by its name rather than by the raw bytes of the struct.
void PrintTo(const GateCase& gate, std::ostream* out) { *out << gate.name; }

class SystemGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(SystemGate, LeavesThroughTheGateBoxBeforeAnyDownload) {
  Scenario s(GetParam().system);
  REQUIRE_SCENARIO(s);
  Program program = s.launch(kLaunchName);
  Window box;
  ASSERT_TRUE(s.waitWindow(program, kBoxWidth, box)) << s.log();
  s.clickBoxButton(box, 0, GetParam().buttons);  // "确定" / "退出"
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();

  auto events = s.events();
  const e2e::Event* cancel = findEvent(events, "user_cancel");
  ASSERT_NE(cancel, nullptr) << s.log();
  EXPECT_EQ(cancel->cancelReason, GetParam().cancelReason);
  EXPECT_EQ(s.services().server().requestCount(Scenario::kInstallerPath), 0);
  // An empty InstallDir shows that no installer ran behind the gate.
  EXPECT_EQ(s.registryValue(kEditionKey, L"InstallDir"), L"");
}

// The XP profile sets both the reported and the real version to 5.1 build 2600; the 32-bit profile
// sets only the architecture. The name generator turns each case's name into the test name suffix,
// so names must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SystemGate,
    ::testing::Values(GateCase{"WindowsXp", "reported_version=5.1\nreported_build=2600\nreal_version=5.1\nreal_build=2600\n",
                               "win_xp", 1},
                      GateCase{"ThirtyTwoBit", "architecture=x86\n", "win_32", 2}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(EndToEndFailures, KilledDuringTheDownloadResumesTheTmpFileOnTheNextRun) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  services::Fault slow;
  slow.pathPrefix = Scenario::kInstallerPath;
  // Every chunk is delayed by 40 ms, which keeps the transfer running long enough for the kill
  // below to land in the middle of it.
  slow.chunkDelayMs = 40;
  s.services().server().addFault(slow);
  // The resuming download writes under the installer's name plus .tmp; this partial file is what
  // the second run must continue.
  const std::string tmp = s.host(Scenario::kInstallerFile) + ".tmp";

  Program killed = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(killed)) << s.log();
  // Waits until at least 256 KiB (262144 bytes) reach the disk, so the partial size is well above
  // zero when the kill comes.
  ASSERT_TRUE(e2e::waitFor([&] { return hostSize(tmp) >= 262144; }, e2e::kFlowMs)) << s.log();
  // SIGKILL gives the process no chance to clean up or rename the .tmp file, so it stays exactly
  // as the kill left it.
  killed.signal(SIGKILL);
  ASSERT_TRUE(killed.waitExit(e2e::kStartMs));
  std::uintmax_t partial = hostSize(tmp);
  ASSERT_GT(partial, 0u);
  // The partial must be strictly between 0 and the full size, or there would be nothing to resume,
  // or no resume at all.
  ASSERT_LT(partial, s.installerBytes().size());

  // The slow fault and the request log are cleared, so the second run goes at full speed and only
  // its own requests are counted.
  s.services().server().clearFaults();
  s.services().server().clearRequests();
  Program again = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(again)) << s.log();
  ASSERT_TRUE(again.waitExit(e2e::kFlowMs)) << s.log();

  std::vector<services::RequestRecord> downloads;
  for (const auto& r : s.services().server().requests())
    if (r.path == Scenario::kInstallerPath) downloads.push_back(r);
  ASSERT_EQ(downloads.size(), 1u);
  // A single ranged request starting at the exact partial size: with 300000 bytes on disk the
  // header is bytes=300000-, and the server answers 206.
  EXPECT_EQ(downloads[0].header("Range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(downloads[0].status, 206);
  EXPECT_EQ(s.readFile(Scenario::kInstallerFile), s.installerBytes());
  // After the resumed download completes, the .tmp file no longer exists under its own name.
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(s.registryValue(kEditionKey, L"Version"), L"9.0.2026");
  EXPECT_EQ(count(s.events(), "complete_install"), 1);
}
