#include "tools/standin/standin.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "acquire/config_imp.h"
#include "utility/codec.h"
#include "utility/disk.h"
#include "utility/machine.h"
#include "utility/registry.h"
#include "utility/window_ipc.h"

namespace standin {

namespace fs = std::filesystem;

namespace {

const wchar_t* kInstallerWindow = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";
// These are the names installCopies writes into the install folder; main dispatches on the same
// names, so each copy later starts in its matching role.
const char* const kEmulatorPrograms[] = {"qrhost.exe", "qrmulti.exe", "qrmultiex.exe", "bugreport.exe",
                                         "qrconsole.exe"};

// Strips spaces, tabs and line ends from both sides; blank input gives an empty string.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Splits at the first '=', so a value may itself contain '='. Lines without '=' and empty keys are
// ignored, and a repeated key keeps the last value.
void addPair(Settings& settings, const std::string& pair) {
  std::size_t eq = pair.find('=');
  if (eq == std::string::npos) return;
  std::string key = trim(pair.substr(0, eq));
  if (!key.empty()) settings[key] = trim(pair.substr(eq + 1));
}

// An empty value counts as unset and gives the fallback, so "key=" cannot clear a default.
std::string setting(const Settings& s, const std::string& key, const std::string& fallback) {
  auto it = s.find(key);
  return it == s.end() || it->second.empty() ? fallback : it->second;
}

// Parsed with atoi, so non-numeric text becomes 0 and "12ms" becomes 12; the fallback goes in as
// its decimal string.
int number(const Settings& s, const std::string& key, int fallback) {
  return std::atoi(setting(s, key, std::to_string(fallback)).c_str());
}

void pause(const Settings& s) {
  int ms = number(s, "delay_ms", 0);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ::pause returns after each caught signal and the loop waits again, so only a signal that ends
// the process stops it.
[[noreturn]] void stayUntilStopped() {
  for (;;) ::pause();
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "-name=value" among the arguments; quotes a Windows command line left in place are dropped.
std::string option(const std::vector<std::string>& args, const std::string& name) {
  // Matching is by prefix and the first match wins: for "path", an argument -path="D:\Games" gives
  // D:\Games once the quotes are removed.
  std::string prefix = "-" + name + "=";
  for (const auto& a : args) {
    if (a.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = a.substr(prefix.size());
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    return v;
  }
  return {};
}

// zeruzu_9.0.1.exe -> 9.0.1
std::string versionFromName(const std::string& name) {
  // Uses the first underscore and the last ".exe"; a name missing either, or with nothing between
  // them, gives 9.0.0.
  std::size_t underscore = name.find('_');
  std::size_t dot = name.rfind(".exe");
  if (underscore == std::string::npos || dot == std::string::npos || dot <= underscore + 1) return "9.0.0";
  return name.substr(underscore + 1, dot - underscore - 1);
}

bool installCopies(const std::string& self, const std::string& hostFolder) {
  std::error_code ec;
  // The running image itself: started from a signed installer, it lives in a memory
  // file that has no name to copy from.
  std::string source = fs::exists("/proc/self/exe") ? std::string("/proc/self/exe") : self;
  // Each target is removed and then copied. The first failed copy returns false, possibly after
  // earlier copies were made; chmod failures are not checked.
  for (const char* name : kEmulatorPrograms) {
    std::string target = hostFolder + "/" + name;
    fs::remove(target, ec);
    if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) return false;
    ::chmod(target.c_str(), 0755);
  }
  return true;
}

}  // namespace

// Switches appended to the program file itself (after kEmbeddedMarker), so that a
// copy served over HTTPS and downloaded under an installer name carries its own.
void readEmbedded(Settings& settings) {
  // Only the last 4096 bytes of the program are searched, and the last marker there wins, so the
  // appended block must fit in that tail.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  if (!self) return;
  self.seekg(0, std::ios::end);
  std::streamoff size = self.tellg();
  std::streamoff tail = size < 4096 ? size : 4096;
  std::string bytes(static_cast<std::size_t>(tail), '\0');
  self.seekg(size - tail);
  self.read(bytes.data(), tail);
  std::size_t at = bytes.rfind(kEmbeddedMarker);
  if (at == std::string::npos) return;
  // Everything after the marker is read as lines; lines without '=' are skipped by addPair.
  std::stringstream lines(bytes.substr(at + std::strlen(kEmbeddedMarker)));
  for (std::string line; std::getline(lines, line);) addPair(settings, line);
}

Settings readSettings(const std::string& programFolder) {
  Settings settings;
  readEmbedded(settings);
  // A missing standin.ini adds nothing; its lines overwrite embedded keys of the same name.
  std::ifstream file(programFolder + "/standin.ini");
  for (std::string line; std::getline(file, line);) addPair(settings, line);
  if (const char* env = std::getenv("CORVANE_STANDIN")) {
    std::stringstream pairs(env);
    for (std::string pair; std::getline(pairs, pair, ';');) addPair(settings, pair);
  }
  return settings;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void appendLine(const std::string& hostFile, const std::string& line) {
  // One write per line with O_APPEND: lines of concurrent runs never interleave.
  int fd = ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  // The write result is discarded, as is a failed open above; records are best effort and never
  // stop a run.
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// Produces, for example, {"program":"qrhost.exe","args":["-a"],"pid":42} and appends it to
// standin.jsonl in hostFolder.
void recordRun(const std::string& hostFolder, const std::string& program, const std::vector<std::string>& args) {
  std::string line = "{\"program\":" + jsonString(program) + ",\"args\":[";
  for (std::size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + jsonString(args[i]);
  line += "],\"pid\":" + std::to_string(::getpid());
  // The Windows command line as the starter built it (the process layer passes it on).
  if (const char* commandLine = std::getenv("CORVANE_COMMAND_LINE")) line += ",\"commandLine\":" + jsonString(commandLine);
  line += "}";
  appendLine(hostFolder + "/standin.jsonl", line);
}

namespace {

// The full installer's window messages, counted: what it posted and what was refused
// is appended to "standin_posts.jsonl" in the install folder when it is done.
class Poster {
 public:
  // The window is opened once per Poster. Every post counts as posted, and each one the IPC layer
  // rejects also counts as refused.
  Poster() { ipc_.open(kInstallerWindow); }
  void post(unsigned message, long long wParam) {
    ++posted_;
    if (!ipc_.post(message, wParam, 0)) ++refused_;
  }
  void record(const std::string& hostFolder) const {
    if (hostFolder.empty()) return;
    appendLine(hostFolder + "/standin_posts.jsonl",
               "{\"pid\":" + std::to_string(::getpid()) + ",\"posted\":" + std::to_string(posted_) +
                   ",\"refused\":" + std::to_string(refused_) + "}");
  }

 private:
  utility::WindowIPC ipc_;
  int posted_ = 0;
  int refused_ = 0;
};

// Waits up to two minutes for a file to appear (a test's go-ahead).
void waitForFile(const std::string& hostFile) {
  std::error_code ec;
  // 12000 checks 10 ms apart make the two-minute limit; after that the function returns without
  // the file and the run goes on.
  for (int i = 0; i < 12000 && !fs::exists(hostFile, ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int runFullInstaller(const std::string& self, const std::vector<std::string>& args, const Settings& settings) {
  // The install path arrives as a Windows folder; the trailing backslash added here lets later
  // joins such as folder + L"qrhost.exe" form a path.
  std::wstring folder = utility::utf8ToWide(option(args, "path"));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  std::string hostFolder = folder.empty() ? std::string() : utility::machine::toHostPath(folder);

  Poster ipc;
  int exitCode = number(settings, "exit", 0);
  std::string result = setting(settings, "result", "success");

  std::error_code ec;
  // The comma expression runs create_directories and then tests its error code, so an absent -path
  // and a folder that cannot be created both fail here.
  if (hostFolder.empty() || (fs::create_directories(hostFolder, ec), ec)) {
    ipc.post(11124, 2);  // nowhere to install
    // Returns 2 unless an exit setting other than 0 overrides it. No run is recorded, because
    // there is no folder to record into.
    return exitCode != 0 ? exitCode : 2;
  }
  recordRun(hostFolder, baseName(self), args);
  std::string startAfter = setting(settings, "start_after", "");
  if (!startAfter.empty()) waitForFile(hostFolder + "/" + startAfter);

  int steps = number(settings, "progress", 3);
  for (int i = 1; i <= steps; ++i) {
    pause(settings);
    // Progress values are spaced evenly below 100: with progress=3 they are 25, 50 and 75.
    ipc.post(11126, i * 100 / (steps + 1));
  }
  // A burst: progress messages back to back, as fast as they can be posted.
  int burst = number(settings, "burst", 0);
  for (int i = 0; i < burst; ++i) ipc.post(11126, i);
  pause(settings);
  // hang and silent write the post counts first, because neither reaches the end; hang then never
  // returns.
  if (result == "hang") {
    ipc.record(hostFolder);
    stayUntilStopped();
  }
  if (result == "silent") {
    ipc.record(hostFolder);
    return exitCode;
  }
  if (result == "fail") {
    // fail posts the configured code, 1603 by default, and still exits with the exit setting, 0 by
    // default.
    ipc.post(11124, number(settings, "code", 1603));
    ipc.record(hostFolder);
    return exitCode;
  }

  // Copies come before the registry values, so a copy failure posts code 5 and writes no registry
  // values.
  if (!installCopies(self, hostFolder)) {
    ipc.post(11124, 5);
    ipc.record(hostFolder);
    return exitCode != 0 ? exitCode : 5;
  }
  // The edition decides which registry key and shortcut name the config singleton returns, so it
  // is set before those getters run.
  ConfigImp& config = ConfigImp::instance();
  config.setEdition(number(settings, "edition", 3));
  std::wstring key = config.getRegistryKey();
  std::wstring version = utility::utf8ToWide(setting(settings, "version", versionFromName(baseName(self))));
  using namespace utility::reg;
  writeString(HKEY_CURRENT_USER, key, L"InstallDir", folder);
  writeString(HKEY_CURRENT_USER, key, L"Version", version);

  std::wstring shortcut = config.getShortcutName();
  // A shortcut is made only when the name ends in .lnk; it is passed without that extension and
  // points to qrhost.exe in the install folder.
  if (shortcut.size() > 4 && shortcut.compare(shortcut.size() - 4, 4, L".lnk") == 0) {
    shortcut.resize(shortcut.size() - 4);
    helper::disk::createShortcut(shortcut, folder + L"qrhost.exe", folder, folder + L"qrhost.exe", L"");
  }
  // The success message is counted in the record written next.
  ipc.post(11125, 0);
  ipc.record(hostFolder);
  return exitCode;
}

int runEmulatorProgram(const std::string& self, const std::vector<std::string>& args, const Settings& settings) {
  recordRun(folderOf(self), baseName(self), args);
  // Any host value other than exit keeps the process alive until it is killed.
  if (setting(settings, "host", "stay") == "exit") return 0;
  stayUntilStopped();
}

int runConsole(const std::string& self, const std::vector<std::string>& args, const Settings& settings) {
  std::string folder = folderOf(self);
  recordRun(folder, baseName(self), args);
  // value returns the argument after --name, or an empty string when the option is missing or is
  // the last argument; flag only checks presence.
  auto value = [&](const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--" + name) return args[i + 1];
    return std::string();
  };
  auto flag = [&](const std::string& name) {
    for (const auto& a : args)
      if (a == "--" + name) return true;
    return false;
  };
  // With no command, the run is recorded but nothing goes to instance0.jsonl, and the exit status
  // is 1.
  if (args.empty()) return 1;
  pause(settings);
  const std::string& command = args[0];
  std::string line = "{\"command\":" + jsonString(command) + ",\"index\":" + jsonString(value("index"));
  int status = 0;
  if (command == "installapk") {
    std::string file = value("filename");
    std::string host = utility::machine::toHostPath(utility::utf8ToWide(file));
    std::error_code ec;
    // The file is checked at its host path; a missing file gives installed false, size -1 and exit
    // status 1.
    bool exists = !host.empty() && fs::is_regular_file(host, ec);
    long long size = exists ? static_cast<long long>(fs::file_size(host, ec)) : -1;
    line += ",\"filename\":" + jsonString(file) + ",\"installed\":" + (exists ? "true" : "false") +
            ",\"size\":" + std::to_string(size) + ",\"wait\":" + (flag("wait") ? "true" : "false") +
            ",\"hide\":" + (flag("hide") ? "true" : "false");
    status = exists ? 0 : 1;
  } else if (command == "modify") {
    line += ",\"resolution\":" + jsonString(value("resolution"));
  } else {
    // Unknown commands are still written to the record, with exit status 1.
    status = 1;
  }
  appendLine(folder + "/instance0.jsonl", line + "}");
  return status;
}

}  // namespace standin
