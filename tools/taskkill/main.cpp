// taskkill: ends processes by image name or id, optionally with their child processes.
//
//   taskkill [/F] [/T] /IM name [/IM name ...] [/PID id ...]
//
// Image names compare exactly (a trailing "*" matches any rest). Exit code 0 when
// every process found was ended, 128 when none was found, 1 on other errors.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "utility/codec.h"
#include "utility/process.h"

using utility::process::ProcessEntry;

namespace {

struct Options {
  bool force = false;
  bool tree = false;
  std::vector<std::wstring> images;
  std::vector<unsigned long> pids;
};

bool isSwitch(const std::string& arg, const char* name) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string rest = arg.substr(1);
  utility::toLower(rest);
  return rest == name;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (isSwitch(arg, "f")) {
      options.force = true;
    } else if (isSwitch(arg, "t")) {
      options.tree = true;
    } else if (isSwitch(arg, "im") && i + 1 < argc) {
      options.images.push_back(utility::utf8ToWide(argv[++i]));
    } else if (isSwitch(arg, "pid") && i + 1 < argc) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || pid == 0) return false;
      options.pids.push_back(pid);
    } else {
      return false;
    }
  }
  return !options.images.empty() || !options.pids.empty();
}

bool imageMatches(const std::wstring& pattern, const std::wstring& name) {
  if (!pattern.empty() && pattern.back() == L'*')
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return name == pattern;
}

// The process and, with /T, all its descendants, parents before children.
void collect(unsigned long root, const std::multimap<unsigned long, unsigned long>& children, bool tree,
             std::vector<unsigned long>& out, std::set<unsigned long>& seen) {
  if (!seen.insert(root).second) return;
  out.push_back(root);
  if (!tree) return;
  auto range = children.equal_range(root);
  for (auto it = range.first; it != range.second; ++it) collect(it->second, children, tree, out, seen);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fputs("ERROR: Invalid syntax.\nType \"TASKKILL /?\" for usage.\n", stderr);
    return 1;
  }
  std::vector<ProcessEntry> entries;
  if (!utility::process::listProcesses(entries)) {
    std::fputs("ERROR: The process table cannot be read.\n", stderr);
    return 1;
  }
  const unsigned long self = static_cast<unsigned long>(::getpid());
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
      if (e.processId == self || !imageMatches(image, e.exeFile)) continue;
      roots.push_back(e.processId);
      found = true;
    }
    if (!found) {
      std::printf("ERROR: The process \"%s\" not found.\n", utility::wideToUtf8(image).c_str());
      exitCode = 128;
    }
  }
  for (unsigned long pid : options.pids) {
    if (parentOf.count(pid) == 0) {
      std::printf("ERROR: The process \"%lu\" not found.\n", pid);
      exitCode = 128;
    } else if (pid != self) {
      roots.push_back(pid);
    }
  }

  std::vector<unsigned long> targets;
  std::set<unsigned long> seen{self};
  for (unsigned long root : roots) collect(root, children, options.tree, targets, seen);

  const int signal = options.force ? SIGKILL : SIGTERM;
  for (unsigned long pid : targets) {
    unsigned long parent = parentOf.count(pid) ? parentOf[pid] : 0;
    if (::kill(static_cast<pid_t>(pid), signal) == 0 || errno == ESRCH) {
      std::printf("SUCCESS: The process with PID %lu (child process of PID %lu) has been terminated.\n", pid, parent);
    } else {
      std::printf("ERROR: The process with PID %lu (child process of PID %lu) could not be terminated.\n"
                  "Reason: Access is denied.\n", pid, parent);
      exitCode = 1;
    }
  }
  return exitCode;
}
