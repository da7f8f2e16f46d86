// Starting the installed emulator and stopping its processes, and the start-up watch
// that tells the main window whether the machine has a network connection and
// whether the emulator already runs.
//
// The watch finds the emulator's programs in the process table by exact,
// case-sensitive name. Stopping one is "taskkill /F /IM <name> /T" (the platform
// layer's system taskkill), which matches names without regard to letter case as
// Windows does; the stops look for the names the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// "downloadgameid=<g>|package=<p>", "downloadpackage=<p>|package=<p>" or empty.
std::wstring launchArgument(const std::wstring& gameId, const std::wstring& package);

// Starts installPath + "\qrhost.exe" with arguments as its one argument (quoted by
// the Windows rules), unelevated where the system allows, and reports "call_mnq". UI thread.
void runPlayer(const std::wstring& installPath, const std::wstring& arguments);

// 0 when the program was started with the desktop shell's user token, -1 otherwise
// (also for a command line longer than 1023 characters, which is refused).
int startWithShellToken(const std::wstring& file, const std::wstring& arguments);
inline constexpr std::size_t kShellTokenCommandLineMax = 1023;

// Stops "qrhost.exe", "qrmulti.exe", "qrmultiex.exe" and "bugreport.exe" when running.
void stopEmulatorProcesses();
// Stops "qrhost.exe" and "qrmultiex.exe" when running, logging each. Blocks.
void killMainExe();

// The watch run on the model's process-watch worker.
class MainExeWatch {
 public:
  static constexpr int kRetryPauseMs = 1000;    // before every run but the first
  static constexpr int kNetPollMs = 100;
  static constexpr int kNetPolls = 50;
  static constexpr int kMinimumCheckMs = 1000;  // the ready screen never comes sooner

  // Notifications, posted to the UI thread as process-wide tasks.
  struct Callbacks {
    std::function<void()> onNetworkFailed;
    std::function<void(bool running)> onMainExeRunning;
  };

  MainExeWatch();
  void setCallbacks(const Callbacks& callbacks);

  // _threadCheckMainExe(false).
  void check(bool unused);

  // Test seams: the waits (shipped values unless set), the connectivity test and
  // the sleep (so tests can see each wait that is asked for).
  struct Timing {
    int retryPauseMs = kRetryPauseMs;
    int netPollMs = kNetPollMs;
    int minimumCheckMs = kMinimumCheckMs;
  };
  void setTimingForTest(const Timing& timing);
  void setConnectivityForTest(std::function<bool()> isConnected);
  void resetRunCounterForTest();

 private:
  struct Shared {  // shared with the connectivity task, which may outlive a run
    std::atomic<bool> netCheckDone{false};
    std::atomic<bool> hasNet{true};
  };

  Callbacks callbacks() const;

  mutable std::mutex mutex_;
  Callbacks callbacks_;
  Timing timing_;
  std::function<bool()> isConnected_;
  std::atomic<int> runCounter_{0};
};
