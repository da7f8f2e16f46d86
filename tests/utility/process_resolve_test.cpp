// Which file a program path names when it has no extension.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_machine.h"
#include "utility/process.h"

using namespace utility;
using testing_support::TestMachine;

namespace {

// Writes a two-line shell script that exits with the given code and sets mode 0755 on its host
// file, because a path without .exe gets no run bit; returns the path for chaining.
std::wstring writeProgram(TestMachine& m, const std::wstring& path, int exitCode) {
  m.writeFile(path, "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
  ::chmod(m.host(path).c_str(), 0755);
  return path;
}

}  // namespace

TEST(ProgramPath, WithoutExtensionIsTriedAsWrittenBeforeExeIsAdded) {
  TestMachine m;
  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    std::wstring asked;
    std::wstring expected;  // empty: not found
  } cases[] = {
      {"only the bare file", {L"C:\\bin\\tool"}, L"C:\\bin\\tool", L"C:\\bin\\tool"},
      {"both: the bare file first", {L"C:\\both\\tool", L"C:\\both\\tool.exe"}, L"C:\\both\\tool", L"C:\\both\\tool"},
      {"only the program with .exe", {L"C:\\exe\\tool.exe"}, L"C:\\exe\\tool", L"C:\\exe\\tool.exe"},
      {"with an extension nothing is added", {L"C:\\ext\\tool.cmd.exe"}, L"C:\\ext\\tool.cmd", L""},
      {"neither", {}, L"C:\\none\\tool", L""},
  };
  // Files stay on the one machine across cases, so each case uses its own folder and earlier files
  // cannot answer a later lookup.
  for (const auto& c : cases) {
    for (const auto& f : c.files) writeProgram(m, f, 0);
    // An empty expectation stays an empty string instead of going through host(), so a miss
    // compares against an empty result.
    std::string expected = c.expected.empty() ? std::string() : m.host(c.expected);
    EXPECT_EQ(process::resolveProgram(c.asked), expected) << c.what;
  }
}

TEST(ProgramPath, ExecuteRunsTheFileWithoutExtension) {
  TestMachine m;
  writeProgram(m, L"C:\\tools\\fails", 1);
  writeProgram(m, L"C:\\tools\\works", 0);
  // The scripts exit with 0 and 1, so true and false show that the bare file itself ran and was
  // not merely found.
  EXPECT_TRUE(process::execute(L"C:\\tools\\works", L"", false, 10000));
  EXPECT_FALSE(process::execute(L"C:\\tools\\fails", L"", false, 10000));
  // A folder of that name is no program; the .exe beside it is.
  m.writeFile(L"C:\\tools\\dir\\x", "");
  writeProgram(m, L"C:\\tools\\dir.exe", 0);
  EXPECT_EQ(process::resolveProgram(L"C:\\tools\\dir"), m.host(L"C:\\tools\\dir.exe"));
}
