// Test support: a private machine root per test, and a log recorder.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utility/log.h"

namespace testing_support {

// Creates a fresh machine root in a temporary folder, points CORVANE_MACHINE at it
// and reloads the platform layer. The folder is removed on destruction.
class TestMachine {
 public:
  explicit TestMachine(const std::string& profile = "");
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::string& root() const { return root_; }
  // Host path of a Windows path on this machine.
  std::string host(const std::wstring& windowsPath) const;
  void writeFile(const std::wstring& windowsPath, const std::string& content) const;
  std::string readFile(const std::wstring& windowsPath) const;

 private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

struct LogLine {
  std::string function;
  int line;
  std::wstring message;
};

// Records every log message while alive.
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  std::vector<LogLine> lines() const;
  bool contains(const std::wstring& message) const;
  bool containsPrefix(const std::wstring& prefix) const;
  int count(const std::wstring& message) const;
  // Index of the first line equal to message at or after from; -1 when none.
  int indexOf(const std::wstring& message, int from = 0) const;

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

std::string makeTempDir(const std::string& prefix);
void removeTree(const std::string& path);

}  // namespace testing_support
