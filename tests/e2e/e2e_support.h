// End-to-end support: the built installer run as its own process, under a launch
// name, in a private machine root, against the local services and the stand-ins,
// on a private Xvfb display, driven with real input events through xdotool.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/local_services.h"
#include "support/test_machine.h"

namespace e2e {

// Generous deadlines: the suite must pass on a loaded 2-core machine.
inline constexpr int kStartMs = 30000;
inline constexpr int kFlowMs = 90000;

// The launch name of the scenarios: edition 9, a campaign package and openid, no game id.
inline constexpr const char* kLaunchName = "Corvane9_com.example.game_100234_x.exe";
// Window widths on the test's display: the main window, and a message box, whose
// display has no compositor: its body only, the 18-pixel shadow margin of the
// 436-pixel layout left out.
inline constexpr int kMainWidth = 640;
inline constexpr int kBoxWidth = 400;

// Polls condition every 50 ms until it holds or timeoutMs pass.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A private X server (Xvfb -displayfd) for one scenario.
class Display {
 public:
  Display();
  ~Display();
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct Window {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// A started program; killed (SIGKILL) on destruction when still running.
class Program {
 public:
  Program() = default;
  explicit Program(pid_t pid) : pid_(pid) {}
  ~Program();
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits until the program has ended; false when it still runs after timeoutMs.
  bool waitExit(int timeoutMs);
  int exitStatus() const { return status_; }  // the wait status
  void signal(int number);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

struct Event {
  std::string key;
  std::string failureReason;
  std::string cancelReason;
};

struct StandinRun {
  std::string program;
  std::vector<std::string> args;
};

// What one run of the stand-in full installer posted, and how many of its posts the
// installer's endpoint refused.
struct StandinPosts {
  long pid = 0;
  int posted = 0;
  int refused = 0;
};

// One scenario: a machine root with a profile (user "e2e", drives C: and D:), the
// local services with an edition catalogue whose edition-3 installer is the
// stand-in, and a private display.
class Scenario {
 public:
  static constexpr const char* kOpenId = "100234";
  static constexpr const char* kInstallerPath = "/download/e2e/zeruzu9.exe";
  static constexpr const wchar_t* kInstallFolder = L"D:\\tessaro\\Corvane9\\";
  static constexpr const wchar_t* kInstallerFile = L"D:\\tessaro\\Corvane9\\zeruzu_9.0.2026.exe";

  explicit Scenario(const std::string& systemSection = "", int quotaD = 20480);
  ~Scenario();

  bool ok() const;
  testing_support::TestMachine& machine() { return *machine_; }
  testing_support::LocalServices& services() { return *services_; }
  const Display& display() const { return display_; }

  // The stand-in full installer as served, with its settings lines ("key=value\n...").
  void serveInstaller(const std::string& settings = "");
  // The installer served (a signed PE image) and the stand-in program it carries.
  const std::string& installerBytes() const { return installerBytes_; }
  const std::string& installerProgram() const { return installerProgram_; }
  const std::string& imageBytes() const { return imageBytes_; }
  // A campaign (format "data") with images and one game package of packageBytes bytes.
  void serveCampaign(const std::string& package = "com.example.game", std::size_t packageBytes = 1500000);
  std::string packageUrl(const std::string& name) const;
  // Serves a game package file at /apk/<name>.
  void servePackage(const std::string& name, std::size_t bytes);

  // Starts the built installer copied under launchName, with an optional command line.
  // The log is read from this launch on unless keepLogMark is set.
  Program launch(const std::string& launchName, const std::string& commandLine = "", bool keepLogMark = false);

  // ---- reading state ----
  std::string host(const std::wstring& windowsPath) const { return machine_->host(windowsPath); }
  bool exists(const std::wstring& windowsPath) const;
  std::string readFile(const std::wstring& windowsPath) const;
  std::string log() const;  // since the last launch
  bool logHas(const std::string& text) const;
  bool waitLog(const std::string& text, int timeoutMs = kFlowMs) const;
  std::vector<Event> events() const;
  bool hasEvent(const std::string& key) const;
  std::vector<StandinRun> standinRuns(const std::wstring& folder) const;
  std::vector<StandinPosts> standinPosts(const std::wstring& folder) const;
  std::wstring registryValue(const std::wstring& key, const std::wstring& name) const;
  std::vector<std::string> openedUrls() const;

  // ---- driving the window ----
  std::vector<Window> windowsOf(const Program& program) const;
  // The visible window of the program that is `width` pixels wide (640: the main
  // window; a message box: 436 with a compositor, 400 without one).
  bool waitWindow(const Program& program, int width, Window& window, int timeoutMs = kStartMs) const;
  void click(const Window& window, int x, int y) const;
  // Waits for the ready screen and clicks the install button until the download
  // starts; false when it never starts.
  bool clickInstall(Program& program);
  // Clicks button `index` of `count` in the bottom row of a message box.
  void clickBoxButton(const Window& box, int index, int count) const;

 private:
  std::string xdotool(const std::string& arguments) const;

  std::unique_ptr<testing_support::TestMachine> machine_;
  std::unique_ptr<testing_support::LocalServices> services_;
  Display display_;
  std::string bin_;
  std::string installerBytes_;
  std::string installerProgram_;
  std::string imageBytes_;
  std::size_t logMark_ = 0;
};

}  // namespace e2e

#define REQUIRE_SCENARIO(s)                                                        \
  if (!(s).display().ok()) GTEST_SKIP() << "Xvfb is not available";                \
  ASSERT_TRUE((s).ok()) << "local services or stand-in not available"
