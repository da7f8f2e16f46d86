/*
 * Starts the emulator's host program, stops the emulator's processes, and runs the start-up watch
 * that reports network and emulator state to the UI. runPlayer quotes the arguments as one
 * argument, tries a start with the shell's user token when the reported version qualifies, and
 * otherwise or on failure starts through the shell. The stop functions take one process snapshot
 * and call taskkill for each program found by case-insensitive name. MainExeWatch::check copies
 * its timing and connectivity test under the mutex, runs the test on a detached thread, polls for
 * its result, then looks up the emulator by exact name and posts both outcomes to the UI thread.
 */
#include "install/emulator_control.h"

#include <chrono>
#include <thread>

#include "telemetry/events.h"
#include "utility/codec.h"
#include "utility/desktop_user.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/task.h"
#include "utility/wintypes.h"

namespace {

const wchar_t* const kMainExe = L"qrhost.exe";
const wchar_t* const kMultiExExe = L"qrmultiex.exe";
const wchar_t* const kEmulatorPrograms[] = {L"qrhost.exe", L"qrmulti.exe", L"qrmultiex.exe", L"bugreport.exe"};

// taskkill /F /IM name /T; the result does not matter.
void stopProcess(const std::wstring& name) { utility::process::systemTaskkill({L"/F", L"/IM", name, L"/T"}); }

bool isRunning(const utility::process::ProcessTable& table, const wchar_t* name) {
  return table.find(name) != table.end();  // exact name: "QRHOST.EXE" is someone else
}

// Whether taskkill would find the program: its image names compare without regard to
// letter case, so a stop also ends the emulator started as "QRHOST.EXE".
bool isRunningAnyCase(const utility::process::ProcessTable& table, const wchar_t* name) {
  std::wstring wanted = name;
  utility::toLower(wanted);
  for (const auto& entry : table) {
    std::wstring running = entry.first;
    utility::toLower(running);
    if (running == wanted) return true;
  }
  return false;
}

void sleepMs(int ms) {
  // A zero or negative wait returns at once, so a test timing of 0 skips every sleep.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// GetVersionExW as the program sees it (no compatibility manifest: 6.2 from Windows 8 on).
bool reportsWindows8OrLater() {
  utility::machine::Profile p = utility::machine::profile();
  // Major and minor are compared separately: a reported 6.2 or 6.3 passes, while 6.1 fails.
  return p.reportedMajor >= 6 && p.reportedMinor >= 2;
}

}  // namespace

std::wstring launchArgument(const std::wstring& gameId, const std::wstring& package) {
  // A game ID wins when both are set; gameId "7" with package "p" gives
  // "downloadgameid=7|package=p". A package alone appears in both fields.
  if (!gameId.empty()) return L"downloadgameid=" + gameId + L"|package=" + package;
  if (!package.empty()) return L"downloadpackage=" + package + L"|package=" + package;
  return {};
}

int startWithShellToken(const std::wstring& file, const std::wstring& arguments) {
  // The file is quoted so a path with spaces stays one token; the arguments arrive already quoted.
  std::wstring commandLine = L"\"" + file + L"\" " + arguments;
  // The shell-token start takes a 1024-character buffer: a longer line is refused
  // rather than cut, and the caller starts the program through the shell instead.
  if (commandLine.size() > kShellTokenCommandLineMax) {
    utility::SetLastError(utility::kErrorInsufficientBuffer);
    return -1;
  }
  return utility::desktop::startAsDesktopUser(commandLine) ? 0 : -1;
}

void runPlayer(const std::wstring& installPath, const std::wstring& arguments) {
  std::wstring file = installPath + L"\\qrhost.exe";
  // The emulator takes the whole text as one argument, whatever names it carries.
  std::wstring parameters = arguments.empty() ? std::wstring() : utility::process::quoteArgument(arguments);
  if (reportsWindows8OrLater()) {
    writeLog("QrDownloaderModel::runPlayer", __LINE__, L"runPlayer no amdin %s", arguments.c_str());
    // -1 covers both a refused overlong line and a failed token start; either way the error code
    // is logged and the shell start follows.
    if (startWithShellToken(file, parameters) == -1) {
      writeLog("QrDownloaderModel::runPlayer", __LINE__, L"runPlayer no amdin error %d",
               static_cast<int>(utility::GetLastError()));
      utility::process::shell(file, parameters, true, false);
    }
  } else {
    utility::process::shell(file, parameters, true, false);
  }
  // Raised after either start path, whether or not the program actually started.
  events::raise(events::kCallEmulator, events::Wake::Yes);
}

void stopEmulatorProcesses() {
  utility::process::ProcessTable table;
  // The names are matched against this single snapshot, taken before any stop.
  snapshotProcesses(table);
  for (const wchar_t* name : kEmulatorPrograms) {
    if (isRunningAnyCase(table, name)) stopProcess(name);
  }
}

void killMainExe() {
  utility::process::ProcessTable table;
  utility::process::getProcessRunningMac(table);
  if (isRunningAnyCase(table, kMainExe)) {
    writeLog("QrDownloaderModel::killMainExe", __LINE__, L"qrhost.exe running");
    stopProcess(kMainExe);
  }
  if (isRunningAnyCase(table, kMultiExExe)) {
    writeLog("QrDownloaderModel::killMainExe", __LINE__, L"qrmultiex.exe running");
    stopProcess(kMultiExExe);
  }
}

// ---- MainExeWatch ----

MainExeWatch::MainExeWatch() : isConnected_([] { return utility::machine::isNetworkConnected(); }) {}

void MainExeWatch::setCallbacks(const Callbacks& callbacks) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_ = callbacks;
}

MainExeWatch::Callbacks MainExeWatch::callbacks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_;
}

void MainExeWatch::setTimingForTest(const Timing& timing) {
  std::lock_guard<std::mutex> lock(mutex_);
  timing_ = timing;
}

void MainExeWatch::setConnectivityForTest(std::function<bool()> isConnected) {
  std::lock_guard<std::mutex> lock(mutex_);
  isConnected_ = isConnected ? std::move(isConnected) : [] { return utility::machine::isNetworkConnected(); };
}

void MainExeWatch::resetRunCounterForTest() { runCounter_ = 0; }

void MainExeWatch::check(bool) {
  const char* fn = "QrDownloaderModel::_threadCheckMainExe";
  Timing timing;
  std::function<bool()> isConnected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timing = timing_;
    isConnected = isConnected_;
  }
  // Every run increments the counter, so each run after the first waits retryPauseMs before
  // starting; resetRunCounterForTest sets the counter back to 0.
  if (++runCounter_ > 1) sleepMs(timing.retryPauseMs);

  writeLog(fn, __LINE__, L"start check net");
  // Each run has its own flags: a connectivity task of an earlier run that is still
  // going cannot clear the flags of this one.
  auto shared = std::make_shared<Shared>();
  // The callbacks are copied once, so a setCallbacks during this run does not change where its
  // notifications go.
  Callbacks notify = callbacks();
  // The thread holds the flags through shared_ptr, so they stay valid after a run that stopped
  // waiting; a failed test posts onNetworkFailed from the thread itself.
  std::thread([shared, isConnected, notify] {
    if (!isConnected()) {
      writeLog("QrDownloaderModel::_threadCheckMainExe", __LINE__, L"no net!!");
      shared->hasNet = false;
      auto onNetworkFailed = notify.onNetworkFailed;
      utility::UiDispatcher::postGlobal([onNetworkFailed] {
        if (onNetworkFailed) onNetworkFailed();
      });
    }
    shared->netCheckDone = true;
  }).detach();

  // The wait lasts at most kNetPolls times netPollMs, which is 50 × 100 = 5000 ms with the shipped
  // timing; if the test has not finished by then, hasNet still holds its initial true and the run
  // continues as if connected.
  for (int i = 0; i < kNetPolls && !shared->netCheckDone; ++i) sleepMs(timing.netPollMs);
  bool hasNet = shared->hasNet;
  writeLog(fn, __LINE__, L"has net?%d", hasNet ? 1 : 0);
  // With no network, the running notification is never posted.
  if (!hasNet) return;

  std::uint32_t started = utility::machine::tickCount();
  utility::process::ProcessTable table;
  utility::process::getProcessRunningMac(table);
  bool running = false;
  if (isRunning(table, kMainExe)) {
    writeLog(fn, __LINE__, L"qrhost.exe running");
    running = true;
  }
  if (isRunning(table, kMultiExExe)) {
    writeLog(fn, __LINE__, L"qrmultiex.exe running");
    running = true;
  }
  // Unsigned subtraction gives the right elapsed time even when the tick count wraps around.
  std::uint32_t elapsed = utility::machine::tickCount() - started;
  // When nothing runs, the check is padded to minimumCheckMs; for example, 300 ms elapsed with a
  // 1000 ms minimum sleeps 700 ms. A running emulator is reported without padding.
  if (!running && elapsed < static_cast<std::uint32_t>(timing.minimumCheckMs))
    sleepMs(timing.minimumCheckMs - static_cast<int>(elapsed));

  auto onMainExeRunning = notify.onMainExeRunning;
  utility::UiDispatcher::postGlobal([onMainExeRunning, running] {
    if (onMainExeRunning) onMainExeRunning(running);
  });
}
