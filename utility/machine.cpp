/*
 * Builds and caches a description of the emulated Windows machine from machine.ini under a host
 * root folder, and uses its drive table to map between Windows paths and host paths. state()
 * builds the State once under g_mutex and hands out shared pointers to it; reload() swaps in a
 * fresh one, and every build gets a new generation number. readProfile uses ProfileReader to
 * accept loosely written values and records each rejected value as a note, which is logged once a
 * log file exists. The path functions, user folders, code page and network check all read the
 * current State, while modulePath and tickCount can be replaced by test hooks held under the same
 * mutex.
 */
#include "utility/machine.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "utility/codec.h"
#include "utility/log.h"

namespace utility::machine {

namespace fs = std::filesystem;

namespace {

// One snapshot of the machine that is never changed after it is built; holders keep it alive
// through shared_ptr even after reload replaces it.
struct State {
  std::string root;
  Profile profile;
  std::uint64_t generation = 0;
  // Values of the profile it could not take; logged once, when there is a log.
  std::vector<std::wstring> notes;
  // A mutable atomic, so reportNotes can mark a const State as reported exactly once across
  // threads.
  mutable std::atomic<bool> notesReported{false};
};

// Counts builds, so each State gets a higher generation than any State built before it.
std::atomic<std::uint64_t> g_generation{0};

std::mutex g_mutex;
std::shared_ptr<const State> g_state;
std::wstring g_modulePathOverride;
std::function<std::uint32_t()> g_tickSource;

// Prefers the passwd entry for the effective uid, then $USER, and uses "user" when neither gives a
// name.
std::string hostUserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u != nullptr && *u) return u;
  return "user";
}

// A non-empty environment override wins; otherwise the folder goes under XDG_DATA_HOME, or else
// HOME/.local/share, with /tmp used when HOME is unset.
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

std::string lowerAscii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hostArchitecture() {
  utsname u{};
  // Host machine names map to Windows architecture names; a failed uname or an unknown machine
  // gives x86.
  if (::uname(&u) != 0) return "x86";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64" || m == "arm64") return "arm64";
  if (m == "ia64") return "ia64";
  return "x86";
}

// Reads the profile's values in the spellings people write, and notes every value it
// cannot take together with the value used instead.
class ProfileReader {
 public:
  // Holds references, so the reader must not outlive the document or the notes vector.
  ProfileReader(const IniDocument& ini, std::vector<std::wstring>& notes) : ini_(ini), notes_(notes) {}

  // The value without a comment after it ("amd64   ; or x86"), or nothing when the key
  // is absent or empty.
  std::optional<std::string> value(const std::string& section, const std::string& key) const {
    // has is checked first because get cannot tell a missing key from an empty value.
    if (!ini_.has(section, key)) return std::nullopt;
    std::string v = withoutComment(ini_.get(section, key));
    if (v.empty()) return std::nullopt;
    return v;
  }

  static std::string withoutComment(std::string v) {
    // A ';' starts a comment only after a blank and never at position 0, so "a;b" stays whole
    // while "amd64 ;x" becomes "amd64".
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (v[i] == ';' && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
        v.resize(i);
        break;
      }
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
  }

  void note(const std::string& section, const std::string& key, const std::string& written, const std::string& used) {
    notes_.push_back(L"machine.ini [" + utf8ToWide(section) + L"] " + utf8ToWide(key) + L"=\"" + utf8ToWide(written) +
                     L"\" cannot be taken; using \"" + utf8ToWide(used) + L"\"");
  }

  // One of the words in choices (any case), given back as listed; fallback otherwise.
  std::string word(const std::string& section, const std::string& key, std::initializer_list<const char*> choices,
                   const std::string& fallback) {
    auto v = value(section, key);
    if (!v) return fallback;
    for (const char* choice : choices)
      if (equalsNoCase(*v, choice)) return choice;
    // An unknown word is noted together with the fallback used in its place.
    note(section, key, *v, fallback);
    return fallback;
  }

  std::optional<bool> boolean(const std::string& section, const std::string& key, const std::string& usedText) {
    auto v = value(section, key);
    if (!v) return std::nullopt;
    std::string w = lowerAscii(*v);
    // Both sets of spellings are case-insensitive; anything else is noted and treated as absent,
    // so callers fall back to their own default.
    if (w == "1" || w == "true" || w == "yes" || w == "on") return true;
    if (w == "0" || w == "false" || w == "no" || w == "off") return false;
    note(section, key, *v, usedText);
    return std::nullopt;
  }

  std::optional<std::uint64_t> number(const std::string& section, const std::string& key, const std::string& usedText) {
    auto v = value(section, key);
    if (!v) return std::nullopt;
    std::uint64_t n = 0;
    // The whole value must parse as a number: "12abc" fails the end check, and signs, spaces, and
    // values above 2^64-1 fail in from_chars; each failure is noted.
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec == std::errc() && end == v->data() + v->size()) return n;
    note(section, key, *v, usedText);
    return std::nullopt;
  }

  void build(const std::string& key, int& target) {
    // A build above 0x7FFFFFFF is ignored without a note, and the target keeps its default.
    if (auto n = number("system", key, std::to_string(target)); n && *n <= 0x7FFFFFFF) target = static_cast<int>(*n);
  }

  // "10.0", "6.2" or "10".
  void version(const std::string& key, int& major, int& minor) {
    auto v = value("system", key);
    if (!v) return;
    std::size_t dot = v->find('.');
    // Without a dot the minor part is "0", so "10" gives 10.0; "10." leaves the minor part empty
    // and is rejected.
    std::string a = v->substr(0, dot), b = dot == std::string::npos ? "0" : v->substr(dot + 1);
    int x = 0, y = 0;
    auto r1 = std::from_chars(a.data(), a.data() + a.size(), x);
    auto r2 = std::from_chars(b.data(), b.data() + b.size(), y);
    // Both parts must parse in full, so "6.2 SP1" is rejected and the note shows the major.minor
    // values that are kept.
    if (a.empty() || b.empty() || r1.ec != std::errc() || r1.ptr != a.data() + a.size() || r2.ec != std::errc() ||
        r2.ptr != b.data() + b.size()) {
      note("system", key, *v, std::to_string(major) + "." + std::to_string(minor));
      return;
    }
    major = x;
    minor = y;
  }

  std::string architecture() {
    // The host's own architecture is both the default and the replacement for unknown spellings.
    std::string host = hostArchitecture();
    auto v = value("system", "architecture");
    if (!v) return host;
    std::string w = lowerAscii(*v);
    if (w == "x86" || w == "i386" || w == "i486" || w == "i586" || w == "i686") return "x86";
    if (w == "amd64" || w == "x64" || w == "x86_64" || w == "x86-64") return "amd64";
    if (w == "arm64" || w == "aarch64") return "arm64";
    if (w == "ia64") return "ia64";
    note("system", "architecture", *v, host);
    return host;
  }

  unsigned codePage(unsigned fallback) {
    auto v = value("system", "codepage");
    if (!v) return fallback;
    unsigned cp = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), cp);
    // The value must be a whole, nonzero number that codePageAvailable accepts; otherwise the
    // fallback stays and the value is noted.
    if (ec == std::errc() && end == v->data() + v->size() && cp != 0 && codePageAvailable(cp)) return cp;
    note("system", "codepage", *v, std::to_string(fallback));
    return fallback;
  }

 private:
  const IniDocument& ini_;
  std::vector<std::wstring>& notes_;
};

// File-system names as Windows spells them; other names are kept as written.
std::wstring fileSystemName(const std::string& written) {
  // Known names come back in their standard case, so "ntfs" gives "NTFS".
  static const char* const kNames[] = {"NTFS", "FAT32", "FAT", "exFAT", "ReFS", "CDFS", "UDF"};
  for (const char* name : kNames)
    if (equalsNoCase(written, name)) return utf8ToWide(name);
  return utf8ToWide(written);
}

Profile readProfile(const std::string& root, std::vector<std::wstring>& notes) {
  Profile p;
  // A missing machine.ini leaves raw empty, so every value below takes its default.
  p.raw.load(root + "/machine.ini");
  const IniDocument& ini = p.raw;
  ProfileReader reader(ini, notes);
  reader.version("reported_version", p.reportedMajor, p.reportedMinor);
  reader.version("real_version", p.realMajor, p.realMinor);
  reader.build("reported_build", p.reportedBuild);
  reader.build("real_build", p.realBuild);
  // Only "server" turns workstation off; a rejected word falls back to workstation.
  p.workstation = reader.word("system", "product_type", {"workstation", "server"}, "workstation") == "workstation";
  p.serverR2 = reader.boolean("system", "server_r2", "0").value_or(false);
  p.architecture = reader.architecture();
  // The Profile's initial code page is passed in as the fallback.
  p.codePage = reader.codePage(p.codePage);
  p.network = reader.word("system", "network", {"detected", "connected", "disconnected"}, "detected");
  p.userName = reader.value("system", "user").value_or("");

  bool hasZ = false;
  for (const auto& section : ini.sections()) {
    const std::string& name = section.name;
    // Sections named "drive X" in any case and exactly seven characters long define drives;
    // "[Drive d]" gives letter D, while "[drive dd]" and "[drive 1]" are skipped.
    if (name.size() != 7 || !equalsNoCase(name.substr(0, 6), "drive ")) continue;
    wchar_t letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(name[6])));
    if (letter < L'A' || letter > L'Z') continue;
    Drive d;
    d.letter = letter;
    std::string path = reader.value(name, "path").value_or("");
    // With no path the folder is drive_ plus the lower-case letter under the root; a relative path
    // such as "games" becomes root/games, and an absolute path is used as written.
    if (path.empty()) path = std::string("drive_") + static_cast<char>(std::tolower(name[6]));
    d.hostFolder = stripTrailingSlash(path[0] == '/' ? path : root + "/" + path);
    std::string type = reader.word(name, "type", {"fixed", "removable", "remote", "cdrom"}, "fixed");
    d.type = type == "removable" ? DriveType::Removable
             : type == "remote"  ? DriveType::Remote
             : type == "cdrom"   ? DriveType::CdRom
                                 : DriveType::Fixed;
    if (auto fs = reader.value(name, "filesystem")) d.fileSystem = fileSystemName(*fs);
    // A missing or unreadable value leaves the optional empty.
    d.solidState = reader.boolean(name, "ssd", "the host's");
    d.quotaMiB = reader.number(name, "quota_mib", "none");
    if (letter == L'Z') hasZ = true;
    p.drives.push_back(d);
  }
  // With no drive sections, one C: drive at root/drive_c is made with Drive's other defaults.
  if (p.drives.empty()) {
    Drive c;
    c.letter = L'C';
    c.hostFolder = root + "/drive_c";
    p.drives.push_back(c);
  }
  // Z: maps the whole host file system as a remote drive unless a drive Z section exists or
  // host_drive is "none" in any case.
  if (!hasZ && !equalsNoCase(reader.value("system", "host_drive").value_or("z"), "none")) {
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
  // Errors are collected in ec and not reported; chmod also sets the mode on folders that already
  // existed, so run ends up as 0700.
  fs::create_directories(path, ec);
  ::chmod(path.c_str(), mode);
}

std::shared_ptr<const State> buildState() {
  auto state = std::make_shared<State>();
  state->root = stripTrailingSlash(defaultRoot());
  makeDirs(state->root);
  // The atomic increment gives every build its own number, even when builds run at the same time.
  state->generation = ++g_generation;
  state->profile = readProfile(state->root, state->notes);
  // An empty user in the profile falls back to the host account name, which is then stored in the
  // profile.
  std::string user = state->profile.userName.empty() ? hostUserName() : state->profile.userName;
  state->profile.userName = user;
  for (const auto& d : state->profile.drives) {
    // Only drive folders inside the root are created; folders elsewhere on the host, such as "/"
    // for Z:, are left alone.
    if (d.hostFolder.rfind(state->root + "/", 0) == 0) makeDirs(d.hostFolder);
  }
  std::string c = state->root + "/drive_c";
  // Creates, under the default drive_c location, the folders that userProfileDir, appDataDir,
  // desktopDir and windowsDir name.
  makeDirs(c + "/users/" + user + "/AppData/Roaming");
  makeDirs(c + "/users/" + user + "/Desktop");
  makeDirs(c + "/windows");
  makeDirs(state->root + "/run", 0700);
  return state;
}

void reportNotes(const State& s) {
  // exchange lets only the first caller log, even when several threads arrive at once.
  if (s.notes.empty() || s.notesReported.exchange(true)) return;
  // Each note is passed as an argument to "%s", so a '%' inside a written value is not read as a
  // format.
  for (const auto& note : s.notes) writeLog("utility::machine::profile", __LINE__, L"%s", note.c_str());
}

std::shared_ptr<const State> state() {
  std::shared_ptr<const State> s;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Built on first use while the lock is held, so concurrent first calls share one build,
    // including its file reads.
    if (!g_state) g_state = buildState();
    s = g_state;
  }
  // The profile is usually read before the log file is opened; its notes wait for it.
  if (!s->notesReported.load(std::memory_order_relaxed) && LogFile::instance() != nullptr) reportNotes(*s);
  return s;
}

}  // namespace

std::string root() { return state()->root; }
// Returns a copy, so callers keep a consistent profile across a later reload.
Profile profile() { return state()->profile; }

void reload() {
  // Built outside the lock, so other threads keep using the old state in the meantime; its notes
  // are reported right away.
  auto fresh = buildState();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = fresh;
  }
  reportNotes(*fresh);
}

std::uint64_t profileGeneration() { return state()->generation; }

std::string registryDatabasePath() { return root() + "/registry.db"; }
std::string runFolder() { return root() + "/run"; }

const Drive* findDrive(wchar_t letter) {
  // The state lives until reload(), which only tests call between cases.
  auto s = state();
  // Drive letters are stored upper-case, so the lookup ignores case.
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
  // Splits at both kinds of slash, dropping empty and "." parts, and lets ".." remove one part
  // without ever leaving the drive folder. Example: C:\a\.\b\..\c with C: at /m/drive_c gives
  // /m/drive_c/a/c.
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
  // A trailing separator in the input is kept, except at a drive's root.
  if (host.empty()) host = "/";
  else if (trailing && !parts.empty()) host += "/";
  return host;
}

std::wstring toWindowsPath(const std::string& hostPath) {
  if (hostPath.empty()) return {};
  std::string abs = hostPath;
  // A relative path is resolved against the current directory before it is normalised.
  if (abs[0] != '/') abs = fs::current_path().string() + "/" + abs;
  abs = fs::path(abs).lexically_normal().string();
  bool trailing = abs.size() > 1 && abs.back() == '/';
  abs = stripTrailingSlash(abs);
  auto s = state();
  const Drive* best = nullptr;
  for (const auto& d : s->profile.drives) {
    const std::string& f = d.hostFolder;
    // The drive whose folder is the longest prefix at a slash boundary wins, so /m/drive_c/x maps
    // to C: rather than to Z: at "/", and /m/drive_cx does not match C:.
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
    // A test override takes precedence over the real executable path.
    if (!g_modulePathOverride.empty()) return g_modulePathOverride;
  }
  char buffer[4096];
  // readlink adds no terminator, so its count sets the string length; an executable outside every
  // drive gives an empty result through toWindowsPath.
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
  // A zero code page is reported as 936.
  return cp == 0 ? 936 : cp;
}

std::uint32_t tickCount() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The test source runs while g_mutex is held.
    if (g_tickSource) return g_tickSource();
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // The 32-bit cut makes the count wrap every 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

void setTickSourceForTest(std::function<std::uint32_t()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tickSource = std::move(source);
}

bool isNetworkConnected() {
  // "connected" and "disconnected" decide outright; any other value, such as "detected", checks
  // the host's interfaces.
  std::string mode = state()->profile.network;
  if (equalsNoCase(mode, "connected")) return true;
  if (equalsNoCase(mode, "disconnected")) return false;
  std::error_code ec;
  // Any interface other than lo whose operstate is "up" or "unknown" counts as connected; an
  // unreadable /sys/class/net gives false.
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
