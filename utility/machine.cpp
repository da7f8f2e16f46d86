#include "utility/machine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "utility/codec.h"

namespace utility::machine {

namespace fs = std::filesystem;

namespace {

struct State {
  std::string root;
  Profile profile;
};

std::mutex g_mutex;
std::shared_ptr<const State> g_state;
std::wstring g_modulePathOverride;
std::function<std::uint32_t()> g_tickSource;

std::string hostUserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u != nullptr && *u) return u;
  return "user";
}

std::string defaultRoot() {
  if (const char* m = std::getenv("CORVANE_MACHINE"); m != nullptr && *m) return m;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x) {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "/tmp") + "/.local/share";
  }
  return base + "/corvane/machine";
}

std::string stripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

DriveType parseDriveType(const std::string& t) {
  if (equalsNoCase(t, "removable")) return DriveType::Removable;
  if (equalsNoCase(t, "remote")) return DriveType::Remote;
  if (equalsNoCase(t, "cdrom")) return DriveType::CdRom;
  return DriveType::Fixed;
}

void parseVersion(const std::string& text, int& major, int& minor) {
  if (text.empty()) return;
  std::size_t dot = text.find('.');
  major = std::atoi(text.substr(0, dot).c_str());
  minor = dot == std::string::npos ? 0 : std::atoi(text.substr(dot + 1).c_str());
}

Profile readProfile(const std::string& root) {
  Profile p;
  p.raw.load(root + "/machine.ini");
  const IniDocument& ini = p.raw;
  parseVersion(ini.get("system", "reported_version"), p.reportedMajor, p.reportedMinor);
  parseVersion(ini.get("system", "real_version"), p.realMajor, p.realMinor);
  if (ini.has("system", "reported_build")) p.reportedBuild = std::atoi(ini.get("system", "reported_build").c_str());
  if (ini.has("system", "real_build")) p.realBuild = std::atoi(ini.get("system", "real_build").c_str());
  p.workstation = !equalsNoCase(ini.get("system", "product_type", "workstation"), "server");
  p.serverR2 = ini.get("system", "server_r2", "0") == "1";
  p.architecture = ini.get("system", "architecture");
  if (ini.has("system", "codepage")) p.codePage = static_cast<unsigned>(std::atoi(ini.get("system", "codepage").c_str()));
  p.network = ini.get("system", "network", "detected");
  p.userName = ini.get("system", "user");

  bool hasZ = false;
  for (const auto& section : ini.sections()) {
    const std::string& name = section.name;
    if (name.size() != 7 || !equalsNoCase(name.substr(0, 6), "drive ")) continue;
    wchar_t letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[6])));
    if (letter < L'A' || letter > L'Z') continue;
    Drive d;
    d.letter = letter;
    std::string path = ini.get(name, "path");
    if (path.empty()) path = std::string("drive_") + static_cast<char>(std::tolower(name[6]));
    d.hostFolder = stripTrailingSlash(path[0] == '/' ? path : root + "/" + path);
    d.type = parseDriveType(ini.get(name, "type", "fixed"));
    if (ini.has(name, "filesystem")) d.fileSystem = utf8ToWide(ini.get(name, "filesystem"));
    if (ini.has(name, "ssd")) d.solidState = ini.get(name, "ssd") == "1";
    if (ini.has(name, "quota_mib")) d.quotaMiB = std::strtoull(ini.get(name, "quota_mib").c_str(), nullptr, 10);
    if (letter == L'Z') hasZ = true;
    p.drives.push_back(d);
  }
  if (p.drives.empty()) {
    Drive c;
    c.letter = L'C';
    c.hostFolder = root + "/drive_c";
    p.drives.push_back(c);
  }
  if (!hasZ && ini.get("system", "host_drive", "z") != "none") {
    Drive z;
    z.letter = L'Z';
    z.hostFolder = "/";
    z.type = DriveType::Remote;
    p.drives.push_back(z);
  }
  return p;
}

void makeDirs(const std::string& path, mode_t mode = 0755) {
  std::error_code ec;
  fs::create_directories(path, ec);
  ::chmod(path.c_str(), mode);
}

std::shared_ptr<const State> buildState() {
  auto state = std::make_shared<State>();
  state->root = stripTrailingSlash(defaultRoot());
  makeDirs(state->root);
  state->profile = readProfile(state->root);
  std::string user = state->profile.userName.empty() ? hostUserName() : state->profile.userName;
  state->profile.userName = user;
  for (const auto& d : state->profile.drives) {
    if (d.hostFolder.rfind(state->root + "/", 0) == 0) makeDirs(d.hostFolder);
  }
  std::string c = state->root + "/drive_c";
  makeDirs(c + "/users/" + user + "/AppData/Roaming");
  makeDirs(c + "/users/" + user + "/Desktop");
  makeDirs(c + "/windows");
  makeDirs(state->root + "/run", 0700);
  return state;
}

std::shared_ptr<const State> state() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_state) g_state = buildState();
  return g_state;
}

}  // namespace

std::string root() { return state()->root; }
Profile profile() { return state()->profile; }

void reload() {
  auto fresh = buildState();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state = fresh;
}

std::string registryDatabasePath() { return root() + "/registry.db"; }
std::string runFolder() { return root() + "/run"; }

const Drive* findDrive(wchar_t letter) {
  // The state lives until reload(), which only tests call between cases.
  auto s = state();
  wchar_t up = static_cast<wchar_t>(std::towupper(letter));
  for (const auto& d : s->profile.drives)
    if (d.letter == up) return &d;
  return nullptr;
}

std::string toHostPath(const std::wstring& windowsPath) {
  std::wstring p = windowsPath;
  if (p.rfind(L"\\\\?\\", 0) == 0) p = p.substr(4);
  if (p.size() < 2 || p[1] != L':') return {};
  const Drive* drive = findDrive(p[0]);
  if (drive == nullptr) return {};
  std::vector<std::wstring> parts;
  std::wstring part;
  bool trailing = p.size() > 2 && (p.back() == L'\\' || p.back() == L'/');
  for (std::size_t i = 2; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == L'\\' || p[i] == L'/') {
      if (part == L"..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != L".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += p[i];
    }
  }
  std::string host = drive->hostFolder == "/" ? "" : drive->hostFolder;
  for (const auto& x : parts) host += "/" + wideToUtf8(x);
  if (host.empty()) host = "/";
  else if (trailing && !parts.empty()) host += "/";
  return host;
}

std::wstring toWindowsPath(const std::string& hostPath) {
  if (hostPath.empty()) return {};
  std::string abs = hostPath;
  if (abs[0] != '/') abs = fs::current_path().string() + "/" + abs;
  abs = fs::path(abs).lexically_normal().string();
  bool trailing = abs.size() > 1 && abs.back() == '/';
  abs = stripTrailingSlash(abs);
  auto s = state();
  const Drive* best = nullptr;
  for (const auto& d : s->profile.drives) {
    const std::string& f = d.hostFolder;
    bool holds = f == "/" || abs == f || abs.rfind(f + "/", 0) == 0;
    if (holds && (best == nullptr || f.size() > best->hostFolder.size())) best = &d;
  }
  if (best == nullptr) return {};
  std::string rest = best->hostFolder == "/" ? abs.substr(1) : abs.substr(best->hostFolder.size());
  if (!rest.empty() && rest[0] == '/') rest = rest.substr(1);
  std::wstring out;
  out += best->letter;
  out += L":\\";
  std::wstring wrest = utf8ToWide(rest);
  for (auto& c : wrest)
    if (c == L'/') c = L'\\';
  out += wrest;
  if (trailing && !wrest.empty()) out += L'\\';
  return out;
}

std::wstring userName() { return utf8ToWide(state()->profile.userName); }
std::wstring userProfileDir() { return L"C:\\users\\" + userName(); }
std::wstring appDataDir() { return userProfileDir() + L"\\AppData\\Roaming"; }
std::wstring desktopDir() { return userProfileDir() + L"\\Desktop"; }
std::wstring windowsDir() { return L"C:\\windows"; }

std::wstring modulePath() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_modulePathOverride.empty()) return g_modulePathOverride;
  }
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return toWindowsPath(std::string(buffer, static_cast<std::size_t>(n)));
}

void setModulePathForTest(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_modulePathOverride = path;
}

unsigned ansiCodePage() {
  unsigned cp = state()->profile.codePage;
  return cp == 0 ? 936 : cp;
}

std::uint32_t tickCount() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_tickSource) return g_tickSource();
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void setTickSourceForTest(std::function<std::uint32_t()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tickSource = std::move(source);
}

bool isNetworkConnected() {
  std::string mode = state()->profile.network;
  if (equalsNoCase(mode, "connected")) return true;
  if (equalsNoCase(mode, "disconnected")) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    std::string name = entry.path().filename().string();
    if (name == "lo") continue;
    std::ifstream state(entry.path() / "operstate");
    std::string value;
    state >> value;
    if (value == "up" || value == "unknown") return true;
  }
  return false;
}

}  // namespace utility::machine
