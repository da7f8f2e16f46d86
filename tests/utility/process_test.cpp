/*
 * Exercises the process layer that runs Windows-style program paths as host shell scripts:
 * command-line splitting and quoting, execute and create with their exit codes, logs and child
 * setup, listing running processes by image name, opening through xdg-open, and taskkill both as a
 * built program and in-process. Tests write scripts through TestMachine, start them, then poll the
 * process list with waitFor, because children appear asynchronously. Names come from uniqueName so
 * parallel runs never touch each other's processes, and tests that change PATH or the module path
 * restore both before returning.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/process.h"

using namespace utility;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// A unique program name for this test process, so that parallel tests never see
// (or end) each other's processes.
std::wstring uniqueName(const std::string& stem) {
  // The process id keeps names apart between test processes, and the lowercase leading p lets the
  // table test build a variant that differs only in case; pid 4242 with stem "victim" gives
  // p4242-victim.exe.
  return utf8ToWide("p" + std::to_string(::getpid()) + "-" + stem + ".exe");
}

// Writes a shell script as a Windows program (no run bit: the platform gives it one).
std::wstring writeScript(TestMachine& m, const std::wstring& folder, const std::wstring& name, const std::string& body) {
  // Unlike the bare xdg-open script further down, which needs chmod, names ending in .exe get no
  // mode change here.
  std::wstring path = folder + L"\\" + name;
  m.writeFile(path, "#!/bin/sh\n" + body);
  return path;
}

// Polls every 10 ms until done() holds or ms has been spent, then checks once more, so a condition
// that turns true during the last sleep still counts; the default 5000 gives about 500 polls.
bool waitFor(const std::function<bool()>& done, int ms = 5000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Keeps only entries whose image name equals name exactly, in the order listProcesses gives them,
// so front() is the first one listed.
std::vector<process::ProcessEntry> named(const std::wstring& name) {
  std::vector<process::ProcessEntry> all, out;
  process::listProcesses(all);
  for (const auto& e : all)
    if (e.exeFile == name) out.push_back(e);
  return out;
}

// Liveness is judged only by presence in a fresh process list, so no handle to the process is
// needed.
bool alive(DWORD pid) {
  std::vector<process::ProcessEntry> all;
  process::listProcesses(all);
  for (const auto& e : all)
    if (e.processId == pid) return true;
  return false;
}

void killAllNamed(const std::wstring& name) {
  // SIGKILL cannot be caught, so the sleeping scripts end for certain; used to clean up programs a
  // test leaves running on purpose.
  for (const auto& e : named(name)) ::kill(static_cast<pid_t>(e.processId), SIGKILL);
}

}  // namespace

// Backslashes are literal unless they precede a quote: 2n of them before a quote give n and toggle
// quoting, 2n+1 give n and a literal quote. Three backslashes and a quote after a therefore yield
// a\"b, and four yield two backslashes and open a quoted run. A quoted program name ends at its
// closing quote even with no blank after it.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> args;
  } cases[] = {
      {L"\"C:\\Program Files\\a.exe\" x y", {L"C:\\Program Files\\a.exe", L"x", L"y"}},
      {L"\"C:\\a.exe\"", {L"C:\\a.exe"}},
      {L"prog \"abc\" d e", {L"prog", L"abc", L"d", L"e"}},
      {L"prog a\\\\\\b d\"e f\"g h", {L"prog", L"a\\\\\\b", L"de fg", L"h"}},
      {L"prog a\\\\\\\"b c d", {L"prog", L"a\\\"b", L"c", L"d"}},
      {L"prog a\\\\\\\\\"b c\" d e", {L"prog", L"a\\\\b c", L"d", L"e"}},
      {L"prog  -path=D:\\x\\   \t-silence ", {L"prog", L"-path=D:\\x\\", L"-silence"}},
      {L"prog \"\"", {L"prog", L""}},
      {L"C:\\a\\b.exe /F", {L"C:\\a\\b.exe", L"/F"}},
      {L"\"C:\\a b\\c\\d.exe\"x y", {L"C:\\a b\\c\\d.exe", L"x", L"y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(process::splitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  std::vector<std::wstring> args = {L"prog", L"plain", L"with space", L"", L"q\"uote", L"trail\\", L"a\\\\\"b\\",
                                    L"tab\there", L"-openid=abc", L"D:\\Program Files\\"};
  // joinCommandLine must add quotes only where needed and still bring back empty strings, embedded
  // quotes, tabs and trailing backslashes.
  EXPECT_EQ(process::splitCommandLine(process::joinCommandLine(args)), args);
  // Always quoted: the same arguments come back, and a bare one gains its quotes.
  std::wstring line = L"prog";
  // Index 0 stays bare because the first token splits by its own rule; with the force flag every
  // later argument gets quotes, and splitting must remove them again.
  for (std::size_t i = 1; i < args.size(); ++i) line += L" " + process::quoteArgument(args[i], true);
  EXPECT_EQ(process::splitCommandLine(line), args);
  // The trailing backslash is doubled so it cannot escape the closing quote.
  EXPECT_EQ(process::quoteArgument(L"D:\\x\\", true), L"\"D:\\x\\\\\"");
  EXPECT_EQ(process::quoteArgument(L"plain", true), L"\"plain\"");
}

TEST(ProcessExecute, ExitCodeDecidesTheResult) {
  TestMachine m;
  std::wstring ok = writeScript(m, L"C:\\bin", L"ok.exe", "exit 0\n");
  std::wstring fails = writeScript(m, L"C:\\bin", L"fails.exe", "exit 1\n");
  LogRecorder log;
  EXPECT_TRUE(process::execute(ok, L"", false, 10000));
  EXPECT_TRUE(log.contains(L"execute exitcode = 0 lastError = 0"));
  EXPECT_FALSE(process::execute(fails, L"", false, process::kInfinite));
  EXPECT_TRUE(log.contains(L"execute exitcode = 1 lastError = 0"));
  // The third argument false shows up in the log as show = 0.
  EXPECT_TRUE(log.contains(L"createProcess filename = [" + fails + L"], param = [], show = 0"));
  // Not waited for: started is enough.
  EXPECT_TRUE(process::execute(fails, L"", false, 0));
}

TEST(ProcessExecute, TimeOutReturnsFalseAndLeavesTheProgramRunning) {
  TestMachine m;
  std::wstring name = uniqueName("sleeper");
  std::wstring program = writeScript(m, L"C:\\bin", name, "sleep 30\n");
  LogRecorder log;
  auto started = std::chrono::steady_clock::now();
  // 200 ms is far shorter than the 30 s sleep, so execute must give up; the 10 s bound proves it
  // did not wait for the script.
  EXPECT_FALSE(process::execute(program, L"", false, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(log.contains(L"execute timeout!!!"));
  EXPECT_EQ(named(name).size(), 1u) << "the program keeps running";
  killAllNamed(name);
}

TEST(ProcessExecute, MissingProgramLogsBothFailures) {
  TestMachine m;
  LogRecorder log;
  EXPECT_FALSE(process::execute(L"C:\\nowhere\\none.exe", L"/x", false, 1000));
  // Error 2 is reported twice, once where creating the process fails and again by execute, each
  // with its own message.
  EXPECT_TRUE(log.contains(L"createProcess failed!!! lastError = 2"));
  EXPECT_TRUE(log.contains(L"execute failed!!! last error = 2"));
}

TEST(ProcessCreate, ArgumentsAndCommandLineReachTheChild) {
  TestMachine m;
  std::string out = m.host(L"C:\\out.txt");
  std::wstring program = writeScript(m, L"C:\\bin", L"args.exe",
                                     "for a in \"$@\"; do printf '[%s]' \"$a\"; done > " + out + "\n"
                                     "printf '\\n%s' \"$CORVANE_COMMAND_LINE\" >> " + out + "\n");
  DWORD pid = 0;
  // The parameter string reaches the child's command line unchanged and is split there: two
  // backslashes before the closing quote of the -path argument become one, and the escaped quote
  // in x\"y becomes a literal quote.
  process::ProcessHandle h = process::create(program, L"-silence \"-path=D:\\a b\\\\\" x\\\"y", false, &pid);
  ASSERT_TRUE(h);
  EXPECT_EQ(static_cast<pid_t>(pid), h.pid());
  ASSERT_EQ(h.wait(10000), process::kWaitObject0);
  // Starts at 99 so an exitCode call that did not write it would fail the check.
  DWORD code = 99;
  EXPECT_TRUE(h.exitCode(code));
  EXPECT_EQ(code, 0u);
  // The first line holds each received argument in brackets; after the newline comes the full
  // command line, with the quoted program path in front of the parameters exactly as given.
  EXPECT_EQ(m.readFile(L"C:\\out.txt"),
            "[-silence][-path=D:\\a b\\][x\"y]\n\"C:\\bin\\args.exe\" -silence \"-path=D:\\a b\\\\\" x\\\"y");

  // Empty parameters: only the quoted program name, no trailing blank.
  process::ProcessHandle h2 = process::create(program, L"", false, nullptr);
  ASSERT_TRUE(h2);
  ASSERT_EQ(h2.wait(10000), process::kWaitObject0);
  // The second run rewrites the file, so only its empty argument list and the bare quoted path
  // remain.
  EXPECT_EQ(m.readFile(L"C:\\out.txt"), "\n\"C:\\bin\\args.exe\"");
}

TEST(ProcessCreate, BareNameIsSearchedBesideTheProgramThenInPath) {
  TestMachine m;
  std::string marker = m.host(L"C:\\which.txt");
  writeScript(m, L"C:\\app", L"tool.exe", "echo app > " + marker + "\n");
  writeScript(m, L"C:\\pathdir", L"tool.exe", "echo path > " + marker + "\n");
  writeScript(m, L"C:\\pathdir", L"other.exe", "echo other > " + marker + "\n");
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (m.host(L"C:\\pathdir") + ":" + oldPath).c_str(), 1);
  // With the module path in C:\app that folder is searched first; C:\pathdir was put at the head
  // of PATH as the fallback.
  machine::setModulePathForTest(L"C:\\app\\installer.exe");

  // tool exists in both folders, so "app" proves the program's own folder wins; other exists only
  // on PATH; absent is nowhere and fails. Each bare name is found with .exe added.
  EXPECT_TRUE(process::execute(L"tool", L"", false, 10000));
  EXPECT_EQ(m.readFile(L"C:\\which.txt"), "app\n");
  EXPECT_TRUE(process::execute(L"other", L"", false, 10000));
  EXPECT_EQ(m.readFile(L"C:\\which.txt"), "other\n");
  EXPECT_FALSE(process::execute(L"absent", L"", false, 10000));

  machine::setModulePathForTest(L"");
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST(ProcessCreate, ChildInheritsNoOpenFiles) {
  TestMachine m;
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams; a number of at least 3 can only reach the child
  // by inheritance.
  ASSERT_GE(leaked, 3);
  std::string out = m.host(L"C:\\fds.txt");
  std::wstring program = writeScript(m, L"C:\\bin", L"fds.exe", "ls /proc/$$/fd > " + out + "\n");
  process::ProcessHandle h = process::create(program, L"", false, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(h.wait(10000), process::kWaitObject0);
  ::close(leaked);
  std::string fds = m.readFile(L"C:\\fds.txt");
  // ls writes one name per line into a file, so the number wrapped in newlines matches only that
  // whole entry and not, say, 13 when leaked is 3.
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST(ProcessCreate, ChildIsInANewSession) {
  TestMachine m;
  std::string out = m.host(L"C:\\sid.txt");
  std::wstring program = writeScript(m, L"C:\\bin", L"sid.exe", "ps -o sid= -p $$ > " + out + "\n");
  process::ProcessHandle h = process::create(program, L"", false, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(h.wait(10000), process::kWaitObject0);
  // ps prints the session id of the script's shell; equal to the child's own pid means create made
  // the child a session leader.
  EXPECT_EQ(std::atoi(m.readFile(L"C:\\sid.txt").c_str()), h.pid());
}

TEST(ProcessTableTest, ListsFullNamesAndKeepsFirstIdPerName) {
  TestMachine m;
  std::wstring name = uniqueName("a-rather-long-emulator-name");
  std::wstring program = writeScript(m, L"C:\\bin", name, "sleep 30\n");
  DWORD first = 0, second = 0;
  process::ProcessHandle a = process::create(program, L"", false, &first);
  process::ProcessHandle b = process::create(program, L"", false, &second);
  ASSERT_TRUE(a && b);
  // Both copies must be listed before the tables are read, since a table built earlier might hold
  // only one.
  ASSERT_TRUE(waitFor([&] { return named(name).size() == 2; }));

  std::vector<process::ProcessEntry> entries = named(name);
  process::ProcessTable table;
  process::getProcessRunningMac(table);
  // Both copies share one name, yet the table keeps a single entry holding the id of the first in
  // list order.
  ASSERT_EQ(table.count(name), 1u);
  EXPECT_EQ(table[name], entries.front().processId);
  process::ProcessTable snapshot;
  snapshotProcesses(snapshot);
  EXPECT_EQ(snapshot[name], entries.front().processId);
  // Capitalising the leading p gives a name that differs only in case; unlike taskkill, the
  // snapshot must not match it.
  EXPECT_EQ(snapshot.count(L"P" + name.substr(1)), 0u) << "names compare with case";

  ::kill(a.pid(), SIGKILL);
  ::kill(b.pid(), SIGKILL);
  EXPECT_EQ(a.wait(10000), process::kWaitObject0);
  EXPECT_EQ(b.wait(10000), process::kWaitObject0);
  DWORD code = 0;
  EXPECT_TRUE(a.exitCode(code));
  // A process ended by SIGKILL reports a nonzero exit code.
  EXPECT_NE(code, 0u);
  EXPECT_TRUE(named(name).empty());
}

TEST(ProcessShell, StartsProgramsAndOpensOtherFilesThroughXdgOpen) {
  TestMachine m;
  std::string marker = m.host(L"C:\\shell.txt");
  // Output goes to a temp file and is renamed into place, so waitFor never reads a half-written
  // marker.
  std::wstring program = writeScript(m, L"C:\\bin", L"shown.exe", "echo \"$@\" > " + marker + ".tmp; mv " + marker +
                                                                     ".tmp " + marker + "\n");
  // xdg-open has no .exe, so it needs chmod to run; put first on PATH, it is found before any
  // other xdg-open.
  writeScript(m, L"C:\\fake", L"xdg-open", "echo \"opened $1\" > " + marker + ".tmp; mv " + marker + ".tmp " + marker + "\n");
  ::chmod(m.host(L"C:\\fake\\xdg-open").c_str(), 0755);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (m.host(L"C:\\fake") + ":" + oldPath).c_str(), 1);

  LogRecorder log;
  // runas true and show false appear in the log as 1 and 0; the program runs asynchronously, hence
  // waitFor on its output.
  EXPECT_TRUE(process::shell(program, L"a b", true, false));
  EXPECT_TRUE(log.contains(L"shell filename = [" + program + L"], param = [a b], runas = 1, show = 0"));
  EXPECT_TRUE(waitFor([&] { return m.readFile(L"C:\\shell.txt") == "a b\n"; }));

  // A URL is not a program, so shell hands it to xdg-open, whose script records what it was asked
  // to open.
  EXPECT_TRUE(process::shell(L"https://www.corvane.example/help", L"", false, true));
  EXPECT_TRUE(waitFor([&] { return m.readFile(L"C:\\shell.txt") == "opened https://www.corvane.example/help\n"; }));

  EXPECT_FALSE(process::shell(L"C:\\missing\\prog.exe", L"", false, false));
  EXPECT_TRUE(log.containsPrefix(L"shellEx failed!!! lastError = "));
  ::setenv("PATH", oldPath.c_str(), 1);
}

class TaskKillTest : public ::testing::Test {
 protected:
  // GTEST_FAIL in SetUp is fatal, so the test body is skipped when the built taskkill program is
  // missing or not executable.
  void SetUp() override {
    taskkill_ = std::string(CORVANE_BINARY_DIR) + "/app/taskkill.exe";
    if (::access(taskkill_.c_str(), X_OK) != 0) GTEST_FAIL() << "build the corvane_taskkill target first";
  }
  std::string taskkill_;
};

TEST_F(TaskKillTest, EndsTheTreeByNameInAnyLetterCaseAndLeavesOthers) {
  TestMachine m;
  std::wstring victim = uniqueName("victim");
  std::wstring upper = victim;
  // upper differs from victim only in letter case; the host file system keeps them as two files
  // and two processes.
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  std::wstring bystander = uniqueName("bystander");
  // longer holds victim's whole name as a prefix, to show that matching is on the whole name.
  std::wstring longer = victim + L".bak";
  // The victim starts a child of its own and waits for it.
  std::wstring victimPath = writeScript(m, L"C:\\bin", victim, "sleep 30 &\nwait\n");
  std::wstring upperPath = writeScript(m, L"C:\\bin", upper, "sleep 30\n");
  std::wstring bystanderPath = writeScript(m, L"C:\\bin", bystander, "sleep 30\n");
  std::wstring longerPath = writeScript(m, L"C:\\bin", longer, "sleep 30\n");
  process::ProcessHandle v = process::create(victimPath, L"", false, nullptr);
  process::ProcessHandle u = process::create(upperPath, L"", false, nullptr);
  process::ProcessHandle b = process::create(bystanderPath, L"", false, nullptr);
  process::ProcessHandle l = process::create(longerPath, L"", false, nullptr);
  ASSERT_TRUE(v && u && b && l);
  DWORD child = 0;
  // Waits until the victim's backgrounded sleep is listed with the victim as parent and the
  // upper-case copy is running, so taskkill sees the full tree; child keeps the last match found.
  ASSERT_TRUE(waitFor([&] {
    std::vector<process::ProcessEntry> all;
    process::listProcesses(all);
    for (const auto& e : all)
      if (e.parentProcessId == static_cast<DWORD>(v.pid())) child = e.processId;
    return child != 0 && !named(upper).empty();
  }));

  // The tool, through execute: a bare name found beside the program.
  machine::setModulePathForTest(machine::toWindowsPath(taskkill_));
  // With the module path set to taskkill's own path, the bare name taskkill is found in its
  // folder; 2000 ms bounds the wait.
  EXPECT_TRUE(process::execute(L"taskkill", L"/F /IM " + victim + L" /T", false, 2000));
  machine::setModulePathForTest(L"");

  EXPECT_EQ(v.wait(5000), process::kWaitObject0);
  // /T also ends descendants; the child has no handle here, so only its presence in the list is
  // checked.
  EXPECT_TRUE(waitFor([&] { return !alive(child); })) << "the child of the victim ends too";
  EXPECT_EQ(u.wait(5000), process::kWaitObject0) << "a name that differs only in letter case is the same image";
  DWORD code = 0;
  EXPECT_TRUE(b.exitCode(code));
  EXPECT_EQ(code, process::kStillActive);
  EXPECT_TRUE(l.exitCode(code));
  EXPECT_EQ(code, process::kStillActive) << "only the whole name matches";

  ::kill(b.pid(), SIGKILL);
  ::kill(l.pid(), SIGKILL);
}

TEST_F(TaskKillTest, UnknownNameExitsWith128) {
  TestMachine m;
  // spawnProgram takes the full argv with argv[0] first; 128 is the tool's answer when no process
  // has that name.
  process::ProcessHandle h = process::spawnProgram(taskkill_, {taskkill_, "/F", "/IM", "no-such-process.exe", "/T"}, true);
  ASSERT_TRUE(h);
  ASSERT_EQ(h.wait(5000), process::kWaitObject0);
  DWORD code = 0;
  EXPECT_TRUE(h.exitCode(code));
  EXPECT_EQ(code, 128u);
}

TEST_F(TaskKillTest, WithoutTreeTheChildSurvives) {
  TestMachine m;
  std::wstring parent = uniqueName("parent");
  std::wstring path = writeScript(m, L"C:\\bin", parent, "sleep 30 &\nwait\n");
  process::ProcessHandle p = process::create(path, L"", false, nullptr);
  ASSERT_TRUE(p);
  DWORD child = 0;
  ASSERT_TRUE(waitFor([&] {
    std::vector<process::ProcessEntry> all;
    process::listProcesses(all);
    for (const auto& e : all)
      if (e.parentProcessId == static_cast<DWORD>(p.pid())) child = e.processId;
    return child != 0;
  }));
  // Without /T only the named parent ends; its backgrounded sleep must outlive it and is killed by
  // hand afterwards.
  process::ProcessHandle k = process::spawnProgram(taskkill_, {taskkill_, "/F", "/IM", wideToUtf8(parent)}, true);
  ASSERT_EQ(k.wait(5000), process::kWaitObject0);
  EXPECT_EQ(p.wait(5000), process::kWaitObject0);
  EXPECT_TRUE(alive(child));
  ::kill(static_cast<pid_t>(child), SIGKILL);
}

// The installer's own taskkill: no program of that name is needed anywhere.
TEST(SystemTaskkill, EndsTheTreeInThisProcessWithoutAnyTaskkillProgram) {
  TestMachine m;
  const char* oldPath = std::getenv("PATH");
  // PATH is narrowed to the system folders and the module path points at a folder with no
  // taskkill, so only the in-process version can succeed.
  std::string savedPath = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  machine::setModulePathForTest(L"C:\\Downloads\\zeruzu_setup.exe");  // a lone copy

  std::wstring parent = uniqueName("lone");
  std::wstring mixed = parent;
  for (auto& c : mixed) c = static_cast<wchar_t>(std::towupper(c));
  // The script file has the upper-case name while taskkill is asked for the lower-case one, so the
  // in-process search must ignore case too.
  std::wstring path = writeScript(m, L"C:\\bin", mixed, "sleep 30 &\nwait\n");
  process::ProcessHandle p = process::create(path, L"", false, nullptr);
  ASSERT_TRUE(p);
  DWORD child = 0;
  ASSERT_TRUE(waitFor([&] {
    std::vector<process::ProcessEntry> all;
    process::listProcesses(all);
    for (const auto& e : all)
      if (e.parentProcessId == static_cast<DWORD>(p.pid())) child = e.processId;
    return child != 0;
  }));

  LogRecorder log;
  EXPECT_TRUE(process::systemTaskkill({L"/F", L"/IM", parent, L"/T"}));
  EXPECT_EQ(p.wait(5000), process::kWaitObject0);
  EXPECT_TRUE(waitFor([&] { return !alive(child); }));
  // A name nobody runs: exit code 128, as the tool answers.
  EXPECT_FALSE(process::systemTaskkill({L"/F", L"/IM", uniqueName("nobody"), L"/T"}));
  // uniqueName depends only on the pid and the stem, so calling it again rebuilds the same name
  // for the log line.
  EXPECT_TRUE(log.contains(L"taskkill /F /IM " + uniqueName("nobody") + L" /T exit 128"));

  machine::setModulePathForTest(L"");
  ::setenv("PATH", savedPath.c_str(), 1);
  // A failed check above can leave the child running; it is killed only if it is still listed.
  if (alive(child)) ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(SystemTaskkill, ParsesLikeTheTool) {
  struct Case {
    std::vector<std::wstring> args;
    int code;
  } cases[] = {
      {{}, 1},
      {{L"/F"}, 1},
      {{L"/IM"}, 1},
      {{L"/F", L"/IM", uniqueName("nobody"), L"/T"}, 128},
      {{L"-f", L"-im", uniqueName("nobody"), L"-t"}, 128},
      {{L"/PID", L"x"}, 1},
      {{L"/X"}, 1},
  };
  // taskkill returns the exit code and fills output and errors: 1 for missing or unknown options,
  // 128 for a valid request naming a process nobody runs, and options may be written with - in
  // lower case as well as with /.
  for (const Case& c : cases) {
    std::string output, errors;
    EXPECT_EQ(process::taskkill(c.args, output, errors), c.code) << wideToUtf8(process::joinCommandLine(c.args));
  }
}
