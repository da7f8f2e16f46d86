/*
 * Tests the emulator control functions with small programs placed in a test machine's install
 * folder. Each of those programs writes a run record that readRuns reads back: its program name,
 * arguments, command line and process id. EmulatorFixture puts the build's app folder first in
 * PATH while a test runs, starts such programs and kills every recorded process at teardown, so a
 * failing test leaves nothing running. runWatch drives MainExeWatch::check on a worker thread and
 * collects its notifications through the UI dispatcher. The tests cover the launch argument
 * format, starting through the shell or as the sudo user, stopping by program name, the watch's
 * timing and network check, and hostile arguments.
 */
#include "install/emulator_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "install_test_support.h"
#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/task.h"

using namespace install_test;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

const std::wstring kInstallPath = L"C:\\emu\\";

// Restores an environment variable on destruction.
class EnvVar {
 public:
  // Records whether the variable was set and its old value before changing it; a null value unsets
  // it. The destructor restores the old value, or unsets a variable that had none. Nested EnvVar
  // objects for one name therefore unwind correctly only in reverse order, which scope gives.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  // Tells an unset variable apart from one that was set to an empty string.
  bool had_ = false;
};

// Starts stand-ins by name from the install folder and ends them afterwards.
class EmulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the build's app folder in front of PATH. If PATH was unset, the result ends in a colon,
    // an empty entry that POSIX reads as the current directory.
    std::string pathWithTaskkill = std::string(CORVANE_BINARY_DIR) + "/app:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    path_ = std::make_unique<EnvVar>("PATH", pathWithTaskkill.c_str());
  }
  void TearDown() override {
    // Sends SIGKILL to every pid started here, including pids taken from run records. The result
    // of kill is not checked, so processes that already ended are passed over.
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
  }

  // Places the program, starts it without waiting and records its pid for teardown. It then waits
  // up to 5 s for the run records to reach the started count, so the process has run by the time
  // the call returns. The result of that wait is not checked.
  pid_t startStandin(const std::wstring& name, const std::wstring& args = L"") {
    placeStandin(machine, kInstallPath + name);
    utility::DWORD pid = 0;
    utility::process::ProcessHandle h = utility::process::create(kInstallPath + name, args, false, &pid);
    EXPECT_TRUE(h.valid());
    started_.push_back(static_cast<pid_t>(pid));
    // Running once its record is written.
    utility::UiDispatcher::pumpUntil([&] { return readRuns(machine.host(kInstallPath)).size() >= started_.size(); }, 5000);
    return static_cast<pid_t>(pid);
  }

  // The state letter follows the last ')' and a blank, because the command name in parentheses may
  // itself hold ')' or blanks. For example "123 (qrhost.exe) S ..." gives 'S' and counts as alive.
  // 'Z', an unreadable file or a short line gives false.
  static bool alive(pid_t pid) {
    // A process that ended but was not reaped yet is a zombie: count it as gone.
    std::string stat;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::getline(in, stat);
    std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
  }

  TestMachine machine;
  LogRecorder log;
  std::vector<pid_t> started_;
  std::unique_ptr<EnvVar> path_;
};

struct WatchResult {
  int networkFailed = 0;
  std::vector<bool> running;
};

// The callbacks share the result through a shared_ptr, so they stay valid whenever they run.
// check(false) runs on a worker thread while this thread pumps the UI loop until the expected
// number of notifications has arrived, for up to 10 s. A final 50 ms pump lets late notifications
// land before the copy is returned.
WatchResult runWatch(MainExeWatch& watch, int expectedNotifications) {
  auto result = std::make_shared<WatchResult>();
  watch.setCallbacks({[result] { ++result->networkFailed; },
                      [result](bool running) { result->running.push_back(running); }});
  utility::WorkerThread worker;
  worker.start(utility::makeTask([&watch] { watch.check(false); }));
  EXPECT_TRUE(utility::UiDispatcher::pumpUntil(
      [&] { return result->networkFailed + static_cast<int>(result->running.size()) >= expectedNotifications; },
      10000));
  worker.stop(10000);
  utility::UiDispatcher::pumpUntil([] { return false; }, 50);
  return *result;
}

}  // namespace

TEST(LaunchArgument, FollowsGameThenPackage) {
  // A game id wins as downloadgameid=<id>; without one, downloadpackage=<package> is used. Either
  // is joined to package=<package> by '|', and an empty id with an empty package gives an empty
  // string.
  EXPECT_EQ(launchArgument(L"5567", L"com.a.b"), L"downloadgameid=5567|package=com.a.b");
  EXPECT_EQ(launchArgument(L"", L"com.a.b"), L"downloadpackage=com.a.b|package=com.a.b");
  EXPECT_EQ(launchArgument(L"", L""), L"");
}

TEST_F(EmulatorFixture, WithoutADesktopUserTheEmulatorStartsThroughTheShell) {
  EnvVar sudo("SUDO_UID", nullptr);
  EnvVar pkexec("PKEXEC_UID", nullptr);
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  // With neither SUDO_UID nor PKEXEC_UID set, the shell-token start returns -1. runPlayer then
  // starts through the shell and logs both the fallback and its error.
  EXPECT_EQ(startWithShellToken(kInstallPath + L"qrhost.exe", L""), -1);

  runPlayer(L"C:\\emu", L"downloadgameid=5567|package=com.a.b");
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !readRuns(machine.host(kInstallPath)).empty(); }, 5000));
  auto runs = readRuns(machine.host(kInstallPath));
  // Kept for teardown by the pid that the process wrote itself, since this test gets no pid from
  // runPlayer.
  started_.push_back(runs[0].pid);
  EXPECT_EQ(runs[0].program, "qrhost.exe");
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"downloadgameid=5567|package=com.a.b"});
  EXPECT_TRUE(log.contains(L"runPlayer no amdin downloadgameid=5567|package=com.a.b"));
  EXPECT_TRUE(log.containsPrefix(L"runPlayer no amdin error "));
}

TEST_F(EmulatorFixture, UnderSudoTheEmulatorRunsAsTheDesktopUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The stand-in must be reachable and its folder writable for the other user.
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  // Walks from the install folder up through its parents while the path is at least as long as the
  // machine root. Every folder down to the root itself becomes 0755.
  for (std::string p = machine.host(kInstallPath); p.size() >= machine.root().size();
       p = std::filesystem::path(p).parent_path().string())
    ::chmod(p.c_str(), 0755);
  ::chmod(machine.host(kInstallPath).c_str(), 0777);
  ::chmod(machine.host(kInstallPath + L"qrhost.exe").c_str(), 0755);
  EnvVar sudo("SUDO_UID", "65534");

  runPlayer(L"C:\\emu", L"");
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !readRuns(machine.host(kInstallPath)).empty(); }, 5000));
  auto runs = readRuns(machine.host(kInstallPath));
  started_.push_back(runs[0].pid);
  // The quoted path and one blank, even with no arguments.
  EXPECT_EQ(runs[0].commandLine, "\"C:\\emu\\qrhost.exe\" ");
  struct stat st{};
  // The owner of /proc/<pid> is the process's user, which must be the uid named in SUDO_UID.
  ASSERT_EQ(::stat(("/proc/" + std::to_string(runs[0].pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_FALSE(log.containsPrefix(L"runPlayer no amdin error "));
}

TEST_F(EmulatorFixture, TooLongACommandLineIsRefusedForTheShellToken) {
  EnvVar sudo("SUDO_UID", "65534");
  std::wstring file = kInstallPath + L"qrhost.exe";
  // The command line is the quoted 17-character path plus a blank, 20 characters, followed by the
  // argument. fits brings it to exactly kShellTokenCommandLineMax, so the added b is one character
  // over and must fail with the insufficient-buffer error.
  std::wstring fits(kShellTokenCommandLineMax - file.size() - 3, L'a');
  EXPECT_EQ(startWithShellToken(file, fits + L"b"), -1);
  EXPECT_EQ(utility::GetLastError(), utility::kErrorInsufficientBuffer);
}

TEST_F(EmulatorFixture, KillMainExeEndsTheEmulatorButNotOthers) {
  pid_t host = startStandin(L"qrhost.exe");
  pid_t multiEx = startStandin(L"qrmultiex.exe");
  pid_t multi = startStandin(L"qrmulti.exe");
  killMainExe();
  EXPECT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !alive(host) && !alive(multiEx); }, 5000));
  // qrmulti is not among the programs killMainExe ends, so it must survive while qrhost and
  // qrmultiex are gone.
  EXPECT_TRUE(alive(multi));
  EXPECT_TRUE(log.contains(L"qrhost.exe running"));
  EXPECT_TRUE(log.contains(L"qrmultiex.exe running"));
}

TEST_F(EmulatorFixture, StopEmulatorProcessesEndsAllFour) {
  std::vector<pid_t> pids;
  for (const wchar_t* name : {L"qrhost.exe", L"qrmulti.exe", L"qrmultiex.exe", L"bugreport.exe"})
    pids.push_back(startStandin(name));
  stopEmulatorProcesses();
  EXPECT_TRUE(utility::UiDispatcher::pumpUntil(
      [&] {
        for (pid_t p : pids)
          if (alive(p)) return false;
        return true;
      },
      5000));
}

TEST_F(EmulatorFixture, TheWatchReportsARunningEmulatorAtOnce) {
  startStandin(L"qrhost.exe");
  MainExeWatch watch;
  // A minimum wait that would outlast the test shows that a running emulator skips it.
  watch.setTimingForTest({60000, 10, 60000});
  WatchResult r = runWatch(watch, 1);
  ASSERT_EQ(r.running, std::vector<bool>{true});
  EXPECT_EQ(r.networkFailed, 0);
  EXPECT_TRUE(log.contains(L"has net?1"));
  EXPECT_TRUE(log.contains(L"qrhost.exe running"));
}

TEST_F(EmulatorFixture, TheWatchIgnoresOtherLetterCaseAndWaitsTheMinimumOnACleanMachine) {
  // The running program's name is in upper case and the watch must not count it. The watch
  // therefore waits its full 400 ms minimum and reports false.
  startStandin(L"QRHOST.EXE");
  MainExeWatch watch;
  watch.setTimingForTest({60000, 10, 400});
  auto before = std::chrono::steady_clock::now();
  WatchResult r = runWatch(watch, 1);
  auto elapsed = std::chrono::steady_clock::now() - before;
  ASSERT_EQ(r.running, std::vector<bool>{false});
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
  EXPECT_FALSE(log.contains(L"qrhost.exe running"));
}

TEST_F(EmulatorFixture, TheShippedWatchTakesAboutOneSecondOnACleanMachine) {
  MainExeWatch watch;
  auto before = std::chrono::steady_clock::now();
  WatchResult r = runWatch(watch, 1);
  EXPECT_EQ(r.running, std::vector<bool>{false});
  // Uses the timings the watch has without setTimingForTest.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
}

TEST_F(EmulatorFixture, NoNetworkReportsTheFailureAndSkipsTheCheck) {
  MainExeWatch watch;
  watch.setTimingForTest({60000, 10, 60000});
  watch.setConnectivityForTest([] { return false; });
  // When connectivity reports false, the watch sends networkFailed once and no running
  // notification. The count of one that runWatch waits for is met by the failure alone.
  WatchResult r = runWatch(watch, 1);
  EXPECT_EQ(r.networkFailed, 1);
  EXPECT_TRUE(r.running.empty());
  EXPECT_TRUE(log.contains(L"no net!!"));
  EXPECT_TRUE(log.contains(L"has net?0"));
}

TEST_F(EmulatorFixture, ASecondRunPausesFirst) {
  MainExeWatch watch;
  watch.setTimingForTest({300, 10, 0});
  runWatch(watch, 1);  // the first run does not pause (the minimum is 0 here)
  auto before = std::chrono::steady_clock::now();
  // The second check on the same watch must take at least 300 ms, the first timing value, even
  // though its minimum is 0.
  WatchResult r = runWatch(watch, 1);
  EXPECT_EQ(r.running, std::vector<bool>{false});
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
}

// ---- arguments reach the emulator whole ----

namespace {

// Values a campaign or a launch name can carry: blanks, quotes, backslashes before a
// quote and at the end.
const std::wstring kHostileArguments[] = {
    L"downloadpackage=com.a b|package=com.a b",
    L"apk=|show=true|package=p|downloadapkurl=https://h/x.apk;S.appname=My \"Best\" Game;S.appsize=96",
    L"downloadgameid=5|package=a\\\"b",
    L"downloadpackage=tail\\|package=tail\\\\",
    L"package=\t\"\"\"",
};

// The emulator's recorded argument lists, one per start, in order.
std::vector<std::vector<std::string>> emulatorArgs(const TestMachine& machine) {
  // One argument list per start, in record order.
  std::vector<std::vector<std::string>> out;
  for (const Record& r : readRuns(machine.host(kInstallPath))) out.push_back(r.args);
  return out;
}

}  // namespace

TEST_F(EmulatorFixture, EveryArgumentReachesTheEmulatorAsOneArgumentThroughTheShell) {
  EnvVar sudo("SUDO_UID", nullptr);
  EnvVar pkexec("PKEXEC_UID", nullptr);
  EnvVar leave("CORVANE_STANDIN", "host=exit");
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  std::vector<std::vector<std::string>> expected;
  // Windows 8 and later (shell after the failed shell-token start), then Windows 7.
  for (const char* version : {"6.2", "6.1"}) {
    std::ofstream(machine.root() + "/machine.ini") << "[system]\nreported_version=" << version << "\n";
    utility::machine::reload();
    // reload re-reads machine.ini. The check confirms the reported minor digit took effect, so
    // "6.2" gives 2.
    ASSERT_EQ(utility::machine::profile().reportedMinor, version[2] - '0');
    // Each argument is awaited before the next, so the records stay in start order. All ten,
    // across both versions, are compared together at the end.
    for (const std::wstring& argument : kHostileArguments) {
      runPlayer(L"C:\\emu\\", argument);
      expected.push_back({utility::wideToUtf8(argument)});
      ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return emulatorArgs(machine).size() >= expected.size(); },
                                                   5000));
    }
  }
  EXPECT_EQ(emulatorArgs(machine), expected);
}

TEST_F(EmulatorFixture, EveryArgumentReachesTheEmulatorAsOneArgumentWithTheShellToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EnvVar leave("CORVANE_STANDIN", "host=exit");
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  // The same walk as in the sudo test opens every folder from the install folder up to the machine
  // root.
  for (std::string p = machine.host(kInstallPath); p.size() >= machine.root().size();
       p = std::filesystem::path(p).parent_path().string())
    ::chmod(p.c_str(), 0755);
  ::chmod(machine.host(kInstallPath).c_str(), 0777);
  ::chmod(machine.host(kInstallPath + L"qrhost.exe").c_str(), 0755);
  EnvVar sudo("SUDO_UID", "65534");
  std::vector<std::vector<std::string>> expected;
  for (const std::wstring& argument : kHostileArguments) {
    runPlayer(L"C:\\emu\\", argument);
    expected.push_back({utility::wideToUtf8(argument)});
    ASSERT_TRUE(
        utility::UiDispatcher::pumpUntil([&] { return emulatorArgs(machine).size() >= expected.size(); }, 5000));
  }
  EXPECT_EQ(emulatorArgs(machine), expected);
  // No shell fallback may be logged, so every argument went through the shell-token start.
  EXPECT_FALSE(log.containsPrefix(L"runPlayer no amdin error "));
}

TEST_F(EmulatorFixture, TheLaunchArgumentOfAHostilePackageReachesTheEmulatorWhole) {
  EnvVar sudo("SUDO_UID", nullptr);
  EnvVar pkexec("PKEXEC_UID", nullptr);
  EnvVar leave("CORVANE_STANDIN", "host=exit");
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  // The blank, quote and trailing backslash appear twice in the launch argument, and both copies
  // must stay inside the one argument.
  const std::wstring package = L"com.my game\"x\\";
  runPlayer(kInstallPath, launchArgument(L"", package));
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !emulatorArgs(machine).empty(); }, 5000));
  EXPECT_EQ(emulatorArgs(machine), (std::vector<std::vector<std::string>>{
                                       {utility::wideToUtf8(L"downloadpackage=" + package + L"|package=" + package)}}));
}

// ---- stopping the emulator from a lone copy of the installer ----

TEST_F(EmulatorFixture, ALoneCopyStopsTheEmulatorWithoutAnyTaskkillProgram) {
  // Nothing called taskkill beside the program or in PATH.
  EnvVar path("PATH", "/usr/bin:/bin");
  utility::machine::setModulePathForTest(L"C:\\Downloads\\zeruzu_setup.exe");
  std::vector<pid_t> pids;
  for (const wchar_t* name : {L"qrhost.exe", L"qrmulti.exe", L"qrmultiex.exe", L"bugreport.exe"})
    pids.push_back(startStandin(name));
  stopEmulatorProcesses();
  bool allGone = utility::UiDispatcher::pumpUntil(
      [&] {
        for (pid_t p : pids)
          if (alive(p)) return false;
        return true;
      },
      5000);
  // The module path is reset as soon as stopping is done, so no later step or test sees the
  // changed path.
  utility::machine::setModulePathForTest(L"");
  EXPECT_TRUE(allGone);

  // host is started with the normal module path; the changed path is set only around killMainExe.
  pid_t host = startStandin(L"qrhost.exe");
  utility::machine::setModulePathForTest(L"C:\\Downloads\\zeruzu_setup.exe");
  killMainExe();
  utility::machine::setModulePathForTest(L"");
  EXPECT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !alive(host); }, 5000));
}

TEST_F(EmulatorFixture, StoppingMatchesTheProgramNamesWithoutRegardToLetterCase) {
  // The same program files under other letter case, as Windows would run them.
  pid_t upper = startStandin(L"QRHOST.EXE");
  // Unlike the watch, stopping must match program names in any letter case.
  pid_t mixed = startStandin(L"QrMulti.exe");
  stopEmulatorProcesses();
  EXPECT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !alive(upper) && !alive(mixed); }, 5000));
}
