/*
 * Gives each test its own machine root: a temporary folder made with mkdtemp and exported through
 * CORVANE_MACHINE, after which the registry layer is reset and the machine layer reloaded onto it.
 * The destructor restores or unsets the variable and deletes the folder. The file helpers map
 * Windows paths to host paths under that root. LogRecorder installs a log observer for its
 * lifetime and keeps every line under a mutex, so tests can query it while worker threads are
 * still logging.
 */
#include "support/test_machine.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "utility/machine.h"
#include "utility/registry.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string makeTempDir(const std::string& prefix) {
  // mkdtemp rewrites the trailing six X characters in place, so the pattern has to be a writable
  // buffer; a null result is returned as an empty string.
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // An empty path is skipped, so a failed makeTempDir never leads to a removal; errors land in ec
  // instead of throwing.
  if (!path.empty()) fs::remove_all(path, ec);
}

TestMachine::TestMachine(const std::string& profile) {
  root_ = makeTempDir("corvane-machine-");
  if (const char* prev = std::getenv("CORVANE_MACHINE")) {
    // The earlier value is kept so the destructor can put it back instead of unsetting it.
    previous_ = prev;
    hadPrevious_ = true;
  }
  if (!profile.empty()) {
    std::ofstream(root_ + "/machine.ini") << profile;
  }
  ::setenv("CORVANE_MACHINE", root_.c_str(), 1);
  // The reset comes before the reload so the platform layer reads the new root and carries no
  // registry state over from an earlier test.
  utility::reg::resetForTest();
  utility::machine::reload();
}

TestMachine::~TestMachine() {
  utility::reg::resetForTest();
  if (hadPrevious_) ::setenv("CORVANE_MACHINE", previous_.c_str(), 1);
  else ::unsetenv("CORVANE_MACHINE");
  removeTree(root_);
}

std::string TestMachine::host(const std::wstring& windowsPath) const {
  return utility::machine::toHostPath(windowsPath);
}

void TestMachine::writeFile(const std::wstring& windowsPath, const std::string& content) const {
  std::string h = host(windowsPath);
  // Parent folders are created first; otherwise the ofstream would fail to open and write nothing.
  fs::create_directories(fs::path(h).parent_path());
  std::ofstream(h, std::ios::binary) << content;
}

std::string TestMachine::readFile(const std::wstring& windowsPath) const {
  std::ifstream in(host(windowsPath), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LogRecorder::LogRecorder() {
  setLogObserverForTest([this](const char* function, int line, const std::wstring& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null function name is stored as an empty string, because std::string cannot be built from
    // a null pointer.
    lines_.push_back({function ? function : "", line, message});
  });
}

LogRecorder::~LogRecorder() { setLogObserverForTest(nullptr); }

std::vector<LogLine> LogRecorder::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool LogRecorder::contains(const std::wstring& message) const { return indexOf(message) >= 0; }

bool LogRecorder::containsPrefix(const std::wstring& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& l : lines_)
    if (l.message.rfind(prefix, 0) == 0) return true;
  return false;
}

int LogRecorder::count(const std::wstring& message) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.message == message) ++n;
  return n;
}

int LogRecorder::indexOf(const std::wstring& message, int from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative from is clamped to 0, and -1 means no match at or after it.
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines_.size()); ++i)
    if (lines_[i].message == message) return i;
  return -1;
}

}  // namespace testing_support
