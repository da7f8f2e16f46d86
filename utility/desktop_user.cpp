/*
 * Starts a program as the user who elevated the process through sudo or pkexec, with Windows-style
 * error codes set through SetLastError. Everything the child needs (resolved program, argv,
 * environment, groups, home) is built before forking. A middle child forks the program's process
 * and exits at once. The grandchild drops to the user's groups, group and uid, then calls execve.
 * A close-on-exec pipe lets the parent learn whether execve succeeded.
 */
#include "utility/desktop_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utility/codec.h"
#include "utility/process.h"
#include "utility/wintypes.h"

extern char** environ;

namespace utility::desktop {

namespace {

constexpr DWORD kErrorNoToken = 1008;  // ERROR_NO_TOKEN

// Accepts only a whole decimal number: "1000" sets id to 1000, while null, "", "1000x", "0" or a
// value over the limit return false and leave id unchanged.
bool parseId(const char* text, unsigned& id) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0 || value > 0xFFFFFFFEul) return false;  // never root itself
  id = static_cast<unsigned>(value);
  return true;
}

}  // namespace

// Only an effective root qualifies; SUDO_UID is tried first, and PKEXEC_UID only when SUDO_UID is
// missing or unparsable.
bool desktopUserId(unsigned& uid) {
  if (::geteuid() != 0) return false;
  return parseId(std::getenv("SUDO_UID"), uid) || parseId(std::getenv("PKEXEC_UID"), uid);
}

bool startAsDesktopUser(const std::wstring& commandLine) {
  unsigned uid = 0;
  if (!desktopUserId(uid)) {
    SetLastError(kErrorNoToken);
    return false;
  }
  std::vector<std::wstring> wideArgs = process::splitCommandLine(commandLine);
  // An empty command line or a first argument that cannot be resolved ends in file-not-found.
  std::string program = wideArgs.empty() ? std::string() : process::resolveProgram(wideArgs[0]);
  if (program.empty()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }

  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  const passwd* pw = ::getpwuid(uid);
  // Without a passwd entry the group id equals the uid, home is "/" and the name is the decimal
  // uid.
  gid_t gid = pw != nullptr ? pw->pw_gid : static_cast<gid_t>(uid);
  std::string home = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
  std::string name = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(uid);
  // At most 64 groups are taken; a failed lookup, or more groups than fit, leaves only the primary
  // group.
  std::vector<gid_t> groups(64);
  int groupCount = static_cast<int>(groups.size());
  if (pw == nullptr || ::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0) groupCount = 0;
  if (groupCount == 0) {
    groups[0] = gid;
    groupCount = 1;
  }

  // argv[0] is the resolved program path, not the first argument as it was written.
  std::vector<std::string> argStrings{program};
  for (std::size_t i = 1; i < wideArgs.size(); ++i) argStrings.push_back(wideToUtf8(wideArgs[i]));
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The inherited environment is copied without HOME, USER, LOGNAME and CORVANE_COMMAND_LINE,
  // which are then set for the desktop user and the full command line in UTF-8.
  std::vector<std::string> envStrings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    static const char* const replaced[] = {"HOME=", "USER=", "LOGNAME=", "CORVANE_COMMAND_LINE="};
    bool skip = false;
    for (const char* r : replaced) skip = skip || std::strncmp(*e, r, std::strlen(r)) == 0;
    if (!skip) envStrings.emplace_back(*e);
  }
  envStrings.push_back("HOME=" + home);
  envStrings.push_back("USER=" + name);
  envStrings.push_back("LOGNAME=" + name);
  envStrings.push_back("CORVANE_COMMAND_LINE=" + wideToUtf8(commandLine));
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A pipe closed on exec tells whether the program started; the middle child exits
  // at once so that the program is nobody's zombie.
  int report[2];
  // A successful execve closes the write end, so the parent reads end-of-file; a failure writes
  // its errno instead.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    SetLastError(winErrorFromErrno(errno));
    return false;
  }
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    SetLastError(winErrorFromErrno(err));
    return false;
  }
  if (middle == 0) {
    ::close(report[0]);
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
    }
    // Groups and group id must change before setuid, since root rights are gone afterwards; an
    // ENOENT, as from a missing home folder, does not stop the start.
    int err = 0;
    if (::setgroups(static_cast<size_t>(groupCount), groups.data()) != 0 || ::setgid(gid) != 0 ||
        ::setuid(uid) != 0 || ::chdir(home.c_str()) != 0) {
      if (errno != ENOENT) err = errno;
    }
    if (err == 0) {
      ::execve(program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = ::write(report[1], &err, sizeof(err));
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the middle child, which exits at once, so this wait does not block on the program
  // itself.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childError, sizeof(childError));
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Only a complete int from the pipe counts as a failed start.
  if (got == static_cast<ssize_t>(sizeof(childError))) {
    SetLastError(winErrorFromErrno(childError));
    return false;
  }
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace utility::desktop
