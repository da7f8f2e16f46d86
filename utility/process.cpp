/*
 * Starts, waits for and lists host processes behind Windows-style process calls. create, execute
 * and shell turn a Windows file name and parameter string into a host program with resolveProgram
 * and an argument vector with splitCommandLine; spawnProgram then starts it in a new session with
 * stdio on /dev/null and the Windows command line in CORVANE_COMMAND_LINE. The ProcessHandle it
 * returns owns the child: it waits through a pidfd when the kernel gives one, else by polling
 * waitpid, and on close an unreaped child goes to a background reaper. listProcesses reads /proc
 * for the process table.
 */
#include "utility/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/pe_image.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

extern char** environ;

namespace utility::process {

namespace {

constexpr DWORD kErrorBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT
constexpr std::size_t kKernelNameLength = 15;  // /proc/<pid>/comm is cut to this

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool isRegularFile(const std::string& path) {
  struct stat st{};
  // Directories and other non-regular files never count as programs, and an empty path fails
  // before stat.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool hasExtension(const std::wstring& file) {
  std::wstring name = file;
  // Only the last path component is checked, so "C:\v1.2\tool" has no extension while "tool.sh"
  // has one.
  std::size_t sep = name.find_last_of(L"\\/");
  if (sep != std::wstring::npos) name = name.substr(sep + 1);
  return name.find(L'.') != std::wstring::npos;
}

// The host folder of the running program.
std::string programFolder() {
  // Empty when the module path lies on no known drive, which sends searchFolders straight to PATH.
  std::wstring dir = ufile::getParentDir(machine::modulePath());
  std::string host = machine::toHostPath(dir);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

std::string searchFolders(const std::string& name) {
  std::string own = programFolder();
  // The program's own folder is searched before PATH; a file counts even without its run bit,
  // which spawnProgram adds.
  if (!own.empty() && isRegularFile(own + "/" + name)) return own + "/" + name;
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry means the current folder.
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    if (isRegularFile(candidate)) return candidate;
  }
  return {};
}

// Windows runs any program file; a copied program that lost its run bit gets it back.
void ensureRunBit(const std::string& hostPath) {
  struct stat st{};
  // An already executable, absent or non-regular file is left as it is.
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR)) return;
  mode_t mode = st.st_mode | S_IXUSR;
  // Group and others get execute only where they can read, so 0644 becomes 0755 and 0600 becomes
  // 0700; the chmod result is not checked.
  if (st.st_mode & S_IRGRP) mode |= S_IXGRP;
  if (st.st_mode & S_IROTH) mode |= S_IXOTH;
  ::chmod(hostPath.c_str(), mode & 07777);
}

// ENOEXEC, a file the kernel cannot run, maps to ERROR_BAD_EXE_FORMAT; other errors go through the
// errno table.
DWORD errorFromSpawn(int err) { return err == ENOEXEC ? kErrorBadExeFormat : winErrorFromErrno(err); }

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // -1 when the call fails, and wait() then polls waitpid instead.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  return -1;
#endif
}

// A child nobody waits for any more is reaped in the background, so it does not
// stay a zombie after it ends.
void reapLater(pid_t pid) {
  // Detached so close() never blocks on a running child; the thread ends once waitpid returns.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

DWORD exitCodeFromStatus(int status) {
  // A normal exit gives its status and a death by signal gives 128 plus the signal, so SIGKILL
  // gives 137; any other status gives 1.
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The kernel cuts the command name to 15 characters; the full file name is the one
// of the executable, of argv[0], or (for a script) of argv[1] that begins with it.
std::string processName(const std::string& procDir) {
  std::string comm = readSmallFile(procDir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  // A name shorter than 15 characters was not cut by the kernel.
  if (comm.size() < kKernelNameLength) return comm;
  std::vector<std::string> candidates;
  char target[PATH_MAX];
  ssize_t n = ::readlink((procDir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string exe(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    // The exe link of a program whose file was removed ends in " (deleted)", which is stripped
    // before taking the base name.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    candidates.push_back(baseName(exe));
  }
  std::string cmdline = readSmallFile(procDir + "/cmdline");
  std::size_t start = 0;
  // Only argv[0] and argv[1] are taken; argv[1] covers a script run by an interpreter named in
  // argv[0].
  for (int i = 0; i < 2 && start < cmdline.size(); ++i) {
    std::size_t zero = cmdline.find('\0', start);
    if (zero == std::string::npos) zero = cmdline.size();
    candidates.push_back(baseName(cmdline.substr(start, zero - start)));
    start = zero + 1;
  }
  for (const auto& candidate : candidates)
    if (candidate.size() > comm.size() && candidate.compare(0, comm.size(), comm) == 0) return candidate;
  return comm;
}

// Parent id and state from "pid (comm) state ppid ...": the name may hold blanks
// and parentheses, so the fields are read after the last ")".
bool readStat(const std::string& procDir, char& state, DWORD& parent) {
  std::string stat = readSmallFile(procDir + "/stat");
  // For "12 (a) b) S 1 ..." the last ")" is the one after "b", so the scan reads state S and
  // parent 1.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  unsigned long ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &ppid) != 2) return false;
  parent = static_cast<DWORD>(ppid);
  return true;
}

enum class SnapshotFailure { None, Snapshot, First };

SnapshotFailure fillTable(ProcessTable& table) {
  std::vector<ProcessEntry> entries;
  // listProcesses has already set the last error.
  if (!listProcesses(entries)) return SnapshotFailure::Snapshot;
  if (entries.empty()) {
    // An empty list counts as the first-entry failure, with ERROR_NO_MORE_ITEMS as the last error.
    SetLastError(kErrorNoMoreItems);
    return SnapshotFailure::First;
  }
  // Each entry adds its name and process id to the table.
  for (const auto& e : entries) table.emplace(e.exeFile, e.processId);
  return SnapshotFailure::None;
}

}  // namespace

// ---------------------------------------------------------------- ProcessHandle

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept { *this = std::move(other); }

// The source is left with pid 0 and no pidfd, so its destructor neither closes a descriptor nor
// starts a reaper; this handle's own child is closed first.
ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    close();
    pid_ = other.pid_;
    pidfd_ = other.pidfd_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    other.pid_ = 0;
    other.pidfd_ = -1;
    other.reaped_ = false;
  }
  return *this;
}

DWORD ProcessHandle::wait(DWORD timeoutMs) {
  if (!valid()) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  // A reaped child stays signalled, so repeated waits return at once.
  if (reaped_) return kWaitObject0;
  if (pidfd_ >= 0) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int slice = -1;
      if (timeoutMs != kInfinite) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Each poll gets only the time left, so a poll cut short by EINTR resumes with less.
        slice = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      }
      pollfd p{pidfd_, POLLIN, 0};
      int r = ::poll(&p, 1, slice);
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        SetLastError(winErrorFromErrno(errno));
        return kWaitFailed;
      }
      // A timeout is reported only after a poll with zero time left: with timeoutMs 100 the first
      // poll gets 100 ms, and when it expires the loop polls once more with 0 before returning the
      // timeout.
      if (r == 0 && slice == 0) return kWaitTimeout;
    }
  } else {
    // No pidfd on this kernel: look every 10 ms.
    for (std::uint64_t waited = 0;; waited += 10) {
      // The count grows by 10 per round, not by measured time: with timeoutMs 25 the child is
      // checked at 0, 10, 20 and 30 before the timeout, and timeoutMs 0 checks once.
      pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return kWaitObject0;
      }
      if (r < 0 && errno != EINTR) {
        SetLastError(winErrorFromErrno(errno));
        return kWaitFailed;
      }
      if (timeoutMs != kInfinite && waited >= timeoutMs) return kWaitTimeout;
      ::usleep(10000);
    }
  }
  // A readable pidfd means the child has ended; this waitpid reaps it and keeps its status for
  // exitCode.
  pid_t r;
  while ((r = ::waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid_) {
    SetLastError(winErrorFromErrno(errno));
    return kWaitFailed;
  }
  reaped_ = true;
  return kWaitObject0;
}

bool ProcessHandle::exitCode(DWORD& code) {
  if (!valid()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // waitpid returning 0 means the child still runs; a reap here is recorded so later waits and
  // exit codes use the kept status.
  if (!reaped_) {
    pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == 0) {
      code = kStillActive;
      return true;
    }
    if (r != pid_) {
      SetLastError(winErrorFromErrno(errno));
      return false;
    }
    reaped_ = true;
  }
  code = exitCodeFromStatus(status_);
  return true;
}

void ProcessHandle::close() {
  if (pidfd_ >= 0) ::close(pidfd_);
  // An unreaped child goes to a background reaper so it does not stay a zombie.
  if (pid_ > 0 && !reaped_) reapLater(pid_);
  pid_ = 0;
  pidfd_ = -1;
  reaped_ = false;
}

// ---------------------------------------------------------------- command lines

std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> args;
  const std::wstring& s = commandLine;
  std::size_t i = 0;
  // The program name: up to the closing quote, or to the first blank.
  std::wstring program;
  // The program name gets no backslash rules: "\"C:\a b\x.exe\" -v" yields C:\a b\x.exe as
  // written, and a quote never closed takes the rest of the line.
  if (i < s.size() && s[i] == L'"') {
    for (++i; i < s.size() && s[i] != L'"'; ++i) program += s[i];
    if (i < s.size()) ++i;
  } else {
    for (; i < s.size() && !isBlank(s[i]); ++i) program += s[i];
  }
  args.push_back(program);
  while (i < s.size() && isBlank(s[i])) ++i;
  // Blanks alone after the program name give no further arguments.
  if (i >= s.size()) return args;

  // The other arguments: 2n backslashes and a quote give n backslashes and toggle
  // quoting, 2n+1 give n and a literal quote; inside quotes, a run of quotes gives
  // a literal quote for every third.
  std::wstring arg;
  bool inArg = false;
  // 0 outside quotes and 1 inside; a run of quotes counts on from there.
  int quotes = 0;
  while (i < s.size()) {
    wchar_t c = s[i];
    if (isBlank(c) && quotes == 0) {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
      while (i < s.size() && isBlank(s[i])) ++i;
      continue;
    }
    inArg = true;
    if (c == L'\\') {
      std::size_t run = 0;
      while (i < s.size() && s[i] == L'\\') ++run, ++i;
      // For the text a\\"b c" two backslashes before the quote give one, the quote is left for the
      // next round where it opens quoting, and the argument is a\b c.
      if (i < s.size() && s[i] == L'"') {
        arg.append(run / 2, L'\\');
        if (run % 2 == 1) {
          arg += L'"';
          ++i;
        }
      } else {
        arg.append(run, L'\\');
      }
      continue;
    }
    if (c == L'"') {
      ++quotes;
      ++i;
      while (i < s.size() && s[i] == L'"') {
        // From 0, three quotes in a row give one literal quote and leave quoting off, so x"""y
        // gives x"y; from 1, a second quote closes quoting, and a third right after it gives a
        // literal quote.
        if (++quotes == 3) {
          arg += L'"';
          quotes = 0;
        }
        ++i;
      }
      // A run that ended at 2 has closed a quoted part.
      if (quotes == 2) quotes = 0;
      continue;
    }
    arg += c;
    ++i;
  }
  // A trailing argument is kept; "" alone sets inArg and so gives an empty argument.
  if (inArg) args.push_back(arg);
  return args;
}

std::wstring quoteArgument(const std::wstring& argument, bool always) {
  // Unless always is set, only empty arguments and ones holding a blank, tab or quote get quoted.
  if (!always && !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled and one more escapes it: say "hi" becomes "say
      // \"hi\"".
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring joinCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += L' ';
    line += quoteArgument(arguments[i]);
  }
  return line;
}

std::string resolveProgram(const std::wstring& file) {
  if (file.empty()) return {};
  // A colon as the second character marks a drive path and any slash or backslash a folder path;
  // neither makes a bare name searched like a command.
  bool hasDrive = file.size() >= 2 && file[1] == L':';
  bool hasFolder = file.find_first_of(L"\\/") != std::wstring::npos;
  // A bare name without an extension gets ".exe": "notepad" is looked for as notepad.exe in the
  // program's folder, then along PATH.
  if (!hasDrive && !hasFolder) return searchFolders(wideToUtf8(hasExtension(file) ? file : file + L".exe"));

  auto hostOf = [hasDrive](const std::wstring& name) -> std::string {
    if (hasDrive) return machine::toHostPath(name);
    std::string relative = wideToUtf8(name);
    for (auto& c : relative)
      if (c == '\\') c = '/';
    if (relative[0] == '/') return {};  // "\x" needs a current drive: not supported
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    // A relative path is joined to the host working directory, with backslashes turned to slashes.
    return std::string(cwd) + "/" + relative;
  };
  // A path is taken as written; ".exe" is added only when it has no extension and
  // names no file.
  std::string host = hostOf(file);
  if (isRegularFile(host)) return host;
  // A path with an extension that names no file finds nothing; ".exe" is tried only for names
  // without one.
  if (hasExtension(file)) return {};
  host = hostOf(file + L".exe");
  return isRegularFile(host) ? host : std::string();
}

ProcessHandle spawnProgram(const std::string& hostProgram, const std::vector<std::string>& argv, bool newSession,
                           const std::string& commandLineUtf8) {
  // Done before the spawn so a file copied without its run bit can still start.
  ensureRunBit(hostProgram);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // 21 is the length of "CORVANE_COMMAND_LINE="; an inherited value is dropped so the child sees
    // only the command line given here, or none.
    if (std::strncmp(*e, "CORVANE_COMMAND_LINE=", 21) == 0) continue;
    envStrings.emplace_back(*e);
  }
  if (!commandLineUtf8.empty()) envStrings.push_back("CORVANE_COMMAND_LINE=" + commandLineUtf8);
  // env points into envStrings, which must stay alive until posix_spawn returns.
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // A hidden child of a GUI program has no console of ours to write to.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Handles are not inherited: nothing of ours beyond stdio reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with no blocked signals and with these signals back at their default action,
  // whatever this process ignores or handles.
  sigset_t noSignals, defaults;
  sigemptyset(&noSignals);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &noSignals);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A new session detaches the child from this process's terminal and process group.
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  // carried keeps the memory file open until this function returns, after posix_spawn; argv[0]
  // stays the host program path in either case.
  pe::LinuxProgram carried(hostProgram);  // a PE image runs the Linux program it carries
  const std::string& executable = carried.path().empty() ? hostProgram : carried.path();
  int err = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    // Only a failed spawn sets an error; a failed openPidfd still gives a valid handle that polls.
    SetLastError(errorFromSpawn(err));
    return ProcessHandle();
  }
  SetLastError(kErrorSuccess);
  return ProcessHandle(pid, openPidfd(pid));
}

// ---------------------------------------------------------------- operations

ProcessHandle create(const std::wstring& file, const std::wstring& parameters, bool show, DWORD* processId) {
  writeLog("utility::process::create", __LINE__, L"createProcess filename = [%s], param = [%s], show = %d",
           file.c_str(), parameters.c_str(), show ? 1 : 0);
  // The file is quoted so a name with blanks stays one program name; parameters follow as written.
  std::wstring commandLine = L"\"" + file + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;

  std::vector<std::wstring> wideArgs = splitCommandLine(commandLine);
  // wideArgs[0] is the file itself; argv[0] becomes the resolved host path and the rest are the
  // split parameters in UTF-8.
  std::string program = resolveProgram(wideArgs[0]);
  ProcessHandle handle;
  if (program.empty()) {
    SetLastError(kErrorFileNotFound);
  } else {
    std::vector<std::string> argv;
    argv.push_back(program);
    for (std::size_t i = 1; i < wideArgs.size(); ++i) argv.push_back(wideToUtf8(wideArgs[i]));
    // Always a new session; the child gets the whole Windows command line through the environment.
    handle = spawnProgram(program, argv, true, wideToUtf8(commandLine));
  }
  if (!handle) {
    writeLog("utility::process::create", __LINE__, L"createProcess failed!!! lastError = %d",
             static_cast<int>(GetLastError()));
    return handle;
  }
  // The process id is written only on success.
  if (processId != nullptr) *processId = static_cast<DWORD>(handle.pid());
  return handle;
}

bool execute(const std::wstring& file, const std::wstring& parameters, bool show, DWORD timeoutMs) {
  ProcessHandle process = create(file, parameters, show, nullptr);
  if (!process) {
    writeLog("utility::process::execute", __LINE__, L"execute failed!!! last error = %d",
             static_cast<int>(GetLastError()));
    return false;
  }
  // A zero timeout returns without waiting; the handle then closes and the child is reaped in the
  // background.
  if (timeoutMs == 0) return true;

  bool result = false;
  DWORD waited = process.wait(timeoutMs);
  if (waited == kWaitObject0) {
    // Starts at 0xFFFFFFFF so a failed exitCode counts as failure; only exit code 0 makes the
    // result true.
    DWORD code = 0xFFFFFFFFu;
    process.exitCode(code);
    result = code == 0;
    writeLog("utility::process::execute", __LINE__, L"execute exitcode = %d lastError = %d", static_cast<int>(code),
             static_cast<int>(GetLastError()));
  } else if (waited == kWaitTimeout) {
    // On timeout the child keeps running and false is returned.
    writeLog("utility::process::execute", __LINE__, L"execute timeout!!!");
  } else if (waited == kWaitFailed) {
    writeLog("utility::process::execute", __LINE__, L"execute failed!!! lastError = %d",
             static_cast<int>(GetLastError()));
  }
  return result;
}

bool shell(const std::wstring& file, const std::wstring& parameters, bool runas, bool show) {
  writeLog("utility::process::shell", __LINE__, L"shell filename = [%s], param = [%s], runas = %d, show = %d",
           file.c_str(), parameters.c_str(), runas ? 1 : 0, show ? 1 : 0);
  // The verb: "runas" raises no prompt here and starts the program as "open" does.
  bool started = false;
  std::wstring extension = ufile::getExtension(ufile::getFileName(L"\\" + file, true));
  toLower(extension);
  std::string program = resolveProgram(file);
  // Only a program that resolves and has no extension, .exe or .com is started directly; anything
  // else, including an .exe that does not resolve, goes to the opener.
  if (!program.empty() && (extension.empty() || extension == L".exe" || extension == L".com")) {
    std::vector<std::wstring> wideArgs = splitCommandLine(L"\"" + file + L"\" " + parameters);
    std::vector<std::string> argv{program};
    for (std::size_t i = 1; i < wideArgs.size(); ++i) argv.push_back(wideToUtf8(wideArgs[i]));
    std::wstring commandLine = L"\"" + file + L"\"" + (parameters.empty() ? L"" : L" " + parameters);
    ProcessHandle handle = spawnProgram(program, argv, true, wideToUtf8(commandLine));
    started = handle.valid();
  } else {
    // Documents and URLs go to the desktop's opener; a missing file is not opened.
    bool isUrl = file.find(L"://") != std::wstring::npos;
    // A URL is passed on as text; a file becomes its host path, empty when its drive is unknown.
    std::string target = isUrl ? wideToUtf8(file) : machine::toHostPath(file);
    struct stat st{};
    std::string opener = findInPath("xdg-open");
    if (target.empty() || (!isUrl && ::stat(target.c_str(), &st) != 0)) {
      // A path no drive holds gives ERROR_PATH_NOT_FOUND, and a host file that does not exist
      // gives ERROR_FILE_NOT_FOUND.
      SetLastError(target.empty() ? kErrorPathNotFound : kErrorFileNotFound);
    } else if (opener.empty()) {
      SetLastError(kErrorFileNotFound);
    } else {
      // The opener's handle closes at once, so shell never waits for it.
      ProcessHandle handle = spawnProgram(opener, {opener, target}, true);
      started = handle.valid();
    }
  }
  // A failed start never reports ERROR_SUCCESS.
  if (!started && GetLastError() == kErrorSuccess) SetLastError(kErrorFileNotFound);
  writeLog("utility::process::shell", __LINE__, L"shellEx ret . lastError = %d", static_cast<int>(GetLastError()));
  if (!started) {
    writeLog("utility::process::shell", __LINE__, L"shellEx failed!!! lastError = %d",
             static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + name;
    // Unlike searchFolders, a file here must also be executable by this process.
    if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// ---------------------------------------------------------------- process table

bool listProcesses(std::vector<ProcessEntry>& entries) {
  // Entries are appended; the vector is not cleared first.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    SetLastError(winErrorFromErrno(errno));
    return false;
  }
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    // Only names made of digits alone are processes, so "self" and "123abc" are skipped.
    if (*name < '0' || *name > '9') continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(name, &end, 10);
    if (*end != '\0') continue;
    std::string dir = std::string("/proc/") + name;
    char state = 0;
    DWORD parent = 0;
    // A process that has ended is not listed, even before its parent reaps it.
    if (!readStat(dir, state, parent) || state == 'Z' || state == 'X') continue;
    std::string exe = processName(dir);
    if (exe.empty()) continue;  // ended while we looked
    entries.push_back({static_cast<DWORD>(pid), parent, utf8ToWide(exe)});
  }
  ::closedir(proc);
  return true;
}

void getProcessRunningMac(ProcessTable& table) {
  // Failures are only logged; the table keeps whatever it already held.
  switch (fillTable(table)) {
    case SnapshotFailure::Snapshot:
      writeLog("utility::process::getProcessRunningMac", __LINE__, L"create tool help snapshot failed! err = %d",
               static_cast<int>(GetLastError()));
      break;
    case SnapshotFailure::First:
      writeLog("utility::process::getProcessRunningMac", __LINE__, L"process32First failed! err = %d",
               static_cast<int>(GetLastError()));
      break;
    case SnapshotFailure::None:
      break;
  }
}

}  // namespace utility::process

// The same snapshot as getProcessRunningMac, but a failure prints the name of the matching Windows
// call on standard output.
void snapshotProcesses(utility::process::ProcessTable& table) {
  using utility::process::SnapshotFailure;
  switch (utility::process::fillTable(table)) {
    case SnapshotFailure::Snapshot: std::puts("CreateToolhelp32Snapshot (of processes)"); break;
    case SnapshotFailure::First: std::puts("Process32First"); break;
    case SnapshotFailure::None: break;
  }
}
