// Runs the real program, under a launch name, in a private machine root.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_machine.h"
#include "utility/machine.h"
#include "utility/registry.h"

namespace fs = std::filesystem;
using testing_support::TestMachine;

namespace {

// Reads the whole file as bytes; a file not yet written gives an empty string, so polling early
// just finds no text.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One live run of the built installer. It copies the binary into the machine root's bin folder
// under the launch name, runs it in a child process, and reads the log that run writes under the
// machine's app-data folder.
class ProgramRun {
 public:
  ProgramRun(const TestMachine& machine, const std::string& launchName, const std::vector<std::string>& args = {}) {
    dir_ = machine.root() + "/bin";
    fs::create_directories(dir_);
    // The copy's file name is the launch name, so both argv[0] and the program's own path carry
    // it; overwriting lets another run reuse the path.
    program_ = dir_ + "/" + launchName;
    fs::copy_file(std::string(CORVANE_BINARY_DIR) + "/app/corvane-installer", program_,
                  fs::copy_options::overwrite_existing);
    // Only the child takes this branch. It points every service host at a port nothing listens on,
    // builds argv with the program path first, and replaces itself; 127 is the exit status if exec
    // fails.
    pid_ = ::fork();
    if (pid_ == 0) {
      // No service listens here: transfers fail at once, never leaving the machine.
      for (const char* host : {"CORVANE_RESOURCE_HOST", "CORVANE_CONFIG_HOST", "CORVANE_CDN_HOST",
                               "CORVANE_TELEMETRY_HOST", "CORVANE_WEB_HOST"})
        ::setenv(host, "127.0.0.1:1", 1);
      std::vector<char*> argv{program_.data()};
      // execv needs non-const char*, so the arguments are copied into strings that live until the
      // exec.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program_.c_str(), argv.data());
      ::_exit(127);
    }
    // The Windows-style log path is mapped into the machine root; only the parent reaches this
    // line.
    logPath_ = machine.host(utility::machine::appDataDir() + L"\\downloader\\downloader.log");
  }

  std::string log() const { return readAll(logPath_); }

  // Rereads the whole log every 50 ms until text shows up or ms milliseconds pass.
  bool waitForLog(const std::string& text, int ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Sends SIGTERM and returns the exit status (-1 on a signal death).
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string dir_, program_, logPath_;
  pid_t pid_ = -1;
};

}  // namespace

TEST(Entry, LaunchNameSelectsTheEditionAndTheRunEndsInOrder) {
  TestMachine machine("[system]\nnetwork=disconnected\n");
  // The name splits on underscores into edition, package, openid and game id, which the logged
  // lines below repeat.
  ProgramRun run(machine, "corvane5(64)_com.a.b_12345_678_x.exe");
  ASSERT_TRUE(run.waitForLog("duilibInit2 end", 10000)) << run.log();
  EXPECT_EQ(run.terminate(), 0);
  // The process has already been reaped here, so the wait only gives the last log write time to
  // land on disk.
  ASSERT_TRUE(run.waitForLog("clear end", 3000));
  std::string log = run.log();
  const char* order[] = {"wWinMain\t(74):\r\n\r\n start run\r\n",
                         "QrDownloaderModel::exe filename= corvane5(64)_com.a.b_12345_678_x\r\n",
                         "type: corvane5(64), package:com.a.b, openID:12345 gameID 678\r\n",
                         "openid is 12345, package is com.a.b\r\n",
                         "wWinMain\t(79):downloader start. version is : 25.04.14 ****",
                         "wWinMain\t(81):duilibInit2 end\r\n",
                         "QrDownloaderImpl::entrance",
                         "clear end\r\n"};
  // Each piece is searched from where the one before it began, so the pieces must start in this
  // order.
  std::size_t at = 0;
  for (const char* piece : order) {
    std::size_t found = log.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << log;
    at = found;
  }
  // Edition 5 reads its installed version under its own key, creating the key.
  EXPECT_TRUE(utility::reg::keyExists(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane64"));
  // The edition-5 run must leave the edition-9 key uncreated.
  EXPECT_FALSE(utility::reg::keyExists(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9"));
}

TEST(Entry, PlainNameKeepsEdition3AndCommandLineAddsAPackage) {
  TestMachine machine("[system]\nnetwork=disconnected\n");
  // A name with no underscores, and a single argument of |-separated key=value pairs.
  ProgramRun run(machine, "corvane-installer", {"name=Some Game|package=com.example.game|apkurl=https://h/x.apk"});
  ASSERT_TRUE(run.waitForLog("duilibInit2 end", 10000)) << run.log();
  EXPECT_EQ(run.terminate(), 0);
  std::string log = run.log();
  // No parameters come from this name, so openid and package are both logged empty.
  EXPECT_NE(log.find("openid is , package is \r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("cmdline is Some Game, com.example.game, https://h/x.apk"), std::string::npos) << log;
  EXPECT_TRUE(utility::reg::keyExists(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9"));
}
