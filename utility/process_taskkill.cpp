// What the taskkill tool does, shared by tools/taskkill and the installer, which runs it
// in its own process so that it needs no program of that name anywhere (on Windows the
// tool is always in System32; a lone copy of the installer here has nothing beside it).
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

#include "utility/codec.h"
#include "utility/log.h"
#include "utility/process.h"

namespace utility::process {

namespace {

// Parsed switches: force and tree are flags set by /F and /T, while images and pids keep every /IM
// and /PID operand in the order given, duplicates included.
struct TaskkillOptions {
  bool force = false;
  bool tree = false;
  std::vector<std::wstring> images;
  std::vector<unsigned long> pids;
};

// Each wide character is mapped on its own through GLib's Unicode upper-casing, so the result has
// the same length as the input.
std::wstring upper(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) c = static_cast<wchar_t>(g_unichar_toupper(static_cast<gunichar>(c)));
  return out;
}

// A switch is "/" or "-" and then the whole name in any case, so "-IM" and "/Im" match "im" but
// "/imx" does not.
bool isSwitch(const std::wstring& arg, const wchar_t* name) {
  if (arg.empty() || (arg[0] != L'/' && arg[0] != L'-')) return false;
  return upper(arg.substr(1)) == upper(name);
}

// /IM and /PID take the next argument as their operand. An unknown argument, or /IM or /PID given
// last, falls to the else branch and fails the whole parse. At least one image or id is required,
// so "/F /T" alone is bad syntax.
bool parse(const std::vector<std::wstring>& args, TaskkillOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (isSwitch(arg, L"f")) {
      options.force = true;
    } else if (isSwitch(arg, L"t")) {
      options.tree = true;
    } else if (isSwitch(arg, L"im") && i + 1 < args.size()) {
      options.images.push_back(args[++i]);
    } else if (isSwitch(arg, L"pid") && i + 1 < args.size()) {
      const std::wstring& text = args[++i];
      unsigned long pid = 0;
      // An id must be 1 to 10 digits with no sign or blank: "0042" gives 42, while "+5" fails. A
      // value of 0 is rejected after the loop.
      if (text.empty() || text.size() > 10) return false;
      for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        pid = pid * 10 + static_cast<unsigned long>(c - L'0');
      }
      if (pid == 0) return false;
      options.pids.push_back(pid);
    } else {
      return false;
    }
  }
  return !options.images.empty() || !options.pids.empty();
}

// Image names compare without regard to letter case, as on Windows; a trailing "*"
// matches any rest.
bool imageMatches(const std::wstring& pattern, const std::wstring& name) {
  std::wstring p = upper(pattern);
  std::wstring n = upper(name);
  // With a trailing star only the text before it is compared: "note*" matches "Notepad.exe", and
  // "*" alone matches every name.
  if (!p.empty() && p.back() == L'*') return n.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
  return n == p;
}

// The process and, with /T, all its descendants, parents before children.
void collect(unsigned long root, const std::multimap<unsigned long, unsigned long>& children, bool tree,
             std::vector<unsigned long>& out, std::set<unsigned long>& seen) {
  // Seen lists each id once, even one named by both /IM and /PID or reached from two roots. The
  // recursion is depth-first, so a child always follows its parent.
  if (!seen.insert(root).second) return;
  out.push_back(root);
  if (!tree) return;
  auto range = children.equal_range(root);
  for (auto it = range.first; it != range.second; ++it) collect(it->second, children, tree, out, seen);
}

std::string line(const char* format, unsigned long a, unsigned long b = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

int taskkill(const std::vector<std::wstring>& args, std::string& output, std::string& errors) {
  TaskkillOptions options;
  if (!parse(args, options)) {
    errors += "ERROR: Invalid syntax.\nType \"TASKKILL /?\" for usage.\n";
    return 1;
  }
  std::vector<ProcessEntry> entries;
  if (!listProcesses(entries)) {
    errors += "ERROR: The process table cannot be read.\n";
    return 1;
  }
  // Never this process, nor (through it) anything it started.
  const unsigned long self = static_cast<unsigned long>(::getpid());
  // Both maps come from the one snapshot, so a process started after listProcesses is never
  // reached.
  std::multimap<unsigned long, unsigned long> children;
  std::map<unsigned long, unsigned long> parentOf;
  for (const auto& e : entries) {
    children.emplace(e.parentProcessId, e.processId);
    parentOf[e.processId] = e.parentProcessId;
  }

  std::vector<unsigned long> roots;
  int exitCode = 0;
  for (const auto& image : options.images) {
    bool found = false;
    for (const auto& e : entries) {
      // Every other matching process becomes a root, so one name can end many instances. A pattern
      // that matches only this process counts as not found.
      if (e.processId == self || !imageMatches(image, e.exeFile)) continue;
      roots.push_back(e.processId);
      found = true;
    }
    if (!found) {
      output += "ERROR: The process \"" + wideToUtf8(image) + "\" not found.\n";
      exitCode = 128;
    }
  }
  // An id counts as found when it is in the snapshot; this process's own id is found but silently
  // left out.
  for (unsigned long pid : options.pids) {
    if (parentOf.count(pid) == 0) {
      output += line("ERROR: The process \"%lu\" not found.\n", pid);
      exitCode = 128;
    } else if (pid != self) {
      roots.push_back(pid);
    }
  }

  std::vector<unsigned long> targets;
  std::set<unsigned long> seen{self};
  for (unsigned long root : roots) collect(root, children, options.tree, targets, seen);

  // SIGTERM can be caught or ignored, so success below means the signal was delivered, not that
  // the process ended.
  const int signal = options.force ? SIGKILL : SIGTERM;
  for (unsigned long pid : targets) {
    unsigned long parent = parentOf.count(pid) ? parentOf[pid] : 0;
    // ESRCH means the process was already gone and counts as success. Any other failure is
    // reported as access denied and sets 1, replacing an earlier 128.
    if (::kill(static_cast<pid_t>(pid), signal) == 0 || errno == ESRCH) {
      output += line("SUCCESS: The process with PID %lu (child process of PID %lu) has been terminated.\n", pid, parent);
    } else {
      output += line("ERROR: The process with PID %lu (child process of PID %lu) could not be terminated.\n"
                     "Reason: Access is denied.\n", pid, parent);
      exitCode = 1;
    }
  }
  return exitCode;
}

// The tool's messages in output and errors are dropped; only the arguments and the exit code reach
// the log.
bool systemTaskkill(const std::vector<std::wstring>& args) {
  std::string output, errors;
  int code = taskkill(args, output, errors);
  writeLog("utility::process::systemTaskkill", __LINE__, L"taskkill %s exit %d", joinCommandLine(args).c_str(), code);
  return code == 0;
}

}  // namespace utility::process
