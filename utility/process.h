// Starting other programs, waiting for them, and the process table.
//
// Programs are started with posix_spawn from a Windows-style command line: the
// quoted program name, then the parameters as given. The child receives the
// parameters split by the Windows rules (CommandLineToArgvW), so a program of ours
// sees the same arguments it would see on Windows; the whole command line is also
// handed over in the environment variable CORVANE_COMMAND_LINE (UTF-8), the way
// GetCommandLineW would give it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "utility/wintypes.h"

namespace utility::process {

inline constexpr DWORD kInfinite = 0xFFFFFFFFu;  // INFINITE

// An owned child process (the handle CreateProcessW returns). Move-only; the
// handle is closed by close() or on destruction. Closing does not stop the process.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ProcessHandle() { close(); }
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool valid() const { return pid_ > 0; }
  explicit operator bool() const { return valid(); }
  pid_t pid() const { return pid_; }

  // WaitForSingleObject: kWaitObject0 when the process ended, kWaitTimeout when the
  // time passed first, kWaitFailed on error (last error set). kInfinite waits forever.
  DWORD wait(DWORD timeoutMs);
  // GetExitCodeProcess: 259 (STILL_ACTIVE) while running; false when unknown.
  bool exitCode(DWORD& code);
  void close();

 private:
  pid_t pid_ = 0;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

inline constexpr DWORD kWaitObject0 = 0;
inline constexpr DWORD kWaitTimeout = 258;
inline constexpr DWORD kWaitFailed = 0xFFFFFFFFu;
inline constexpr DWORD kStillActive = 259;

// Opens file through the shell: verb "runas" (started normally here) or "open".
// Programs are started; other files and URLs go to xdg-open. Does not wait.
bool shell(const std::wstring& file, const std::wstring& parameters, bool runas, bool show);

// Starts the program and, unless timeoutMs is 0, waits for it; true only when it
// ended within the time with exit code 0. A time-out leaves the program running.
bool execute(const std::wstring& file, const std::wstring& parameters, bool show, DWORD timeoutMs);

// Starts "\"file\" parameters" hidden or shown, in a new session (a new console).
// Returns an invalid handle on failure (last error set).
ProcessHandle create(const std::wstring& file, const std::wstring& parameters, bool show,
                     DWORD* processId = nullptr);

// Process table: executable file name -> id of the first process enumerated.
using ProcessTable = std::map<std::wstring, DWORD>;
void getProcessRunningMac(ProcessTable& table);

// One running process as a toolhelp snapshot lists it.
struct ProcessEntry {
  DWORD processId = 0;
  DWORD parentProcessId = 0;
  std::wstring exeFile;  // the executable's file name as started, never cut short
};
// All running processes in enumeration order; false (last error set) when the
// process table cannot be read.
bool listProcesses(std::vector<ProcessEntry>& entries);

// --- Windows command-line rules, shared with tools/taskkill and the stand-ins ---

// CommandLineToArgvW: splits a command line into arguments.
std::vector<std::wstring> splitCommandLine(const std::wstring& commandLine);
// Quotes one argument so that splitCommandLine (and the C runtime of the program
// started) gives it back unchanged: backslashes before a quote are doubled, quotes
// escaped. Without `always` an argument with no blank, tab or quote stays bare.
std::wstring quoteArgument(const std::wstring& argument, bool always = false);
// Joins arguments into a command line (each quoted where needed).
std::wstring joinCommandLine(const std::vector<std::wstring>& arguments);

// Resolves a program as CreateProcessW would: a path is taken as it is (".exe"
// added when it has no extension and the bare name does not exist); a bare name is
// searched in the program's own folder, then in PATH. Returns the host path or
// an empty string.
std::string resolveProgram(const std::wstring& file);

// Starts an already-split program (host path) with its arguments. Used by create()
// and by the taskkill tool; newSession gives the child its own session (a new
// console). commandLineUtf8, when given, is handed over as CORVANE_COMMAND_LINE.
ProcessHandle spawnProgram(const std::string& hostProgram, const std::vector<std::string>& argv,
                           bool newSession, const std::string& commandLineUtf8 = std::string());

// A program of the host found through PATH by its exact name ("xdg-open"); "" when none.
std::string findInPath(const std::string& name);

// --- taskkill ---

// The work of "taskkill [/F] [/T] /IM name ... /PID id ..." (switches in any letter
// case, "/" or "-"): ends the processes whose image name equals a name without regard
// to letter case (a trailing "*" matches any rest) or whose id is given, with /T also
// their descendants, never the calling process. /F ends them at once. Returns the
// tool's exit code: 0 when every process found was ended, 128 when a name or id matched
// nothing, 1 on bad syntax or another error. The tool's messages are appended to
// output and errors. Shared with tools/taskkill.
int taskkill(const std::vector<std::wstring>& args, std::string& output, std::string& errors);

// The system's taskkill, as the installer stops the emulator's programs. On Windows it
// is System32's taskkill.exe; here the same work is done in this process, so a lone
// copy of the installer needs no program beside it or in PATH. Logs the arguments and
// the exit code; true when it is 0.
bool systemTaskkill(const std::vector<std::wstring>& args);

}  // namespace utility::process

// The same enumeration as getProcessRunningMac; its failure texts go to standard output.
void snapshotProcesses(utility::process::ProcessTable& table);
