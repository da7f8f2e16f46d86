#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/services/telemetry_collection.h"
#include "tools/standin/standin.h"
#include "utility/codec.h"
#include "utility/registry.h"

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string binaryDir() { return CORVANE_BINARY_DIR; }

// A campaign image: one of the skin's generated images (a real PNG).
std::string sampleImage() {
  // Picks the largest regular .png under the skin pack images; a directory error ends the walk,
  // and no image gives an empty string.
  std::string best;
  std::uintmax_t bestSize = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(binaryDir() + "/tools/skinpack/images", error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().extension() != ".png" || !it->is_regular_file()) continue;
    if (it->file_size() > bestSize) bestSize = it->file_size(), best = it->path().string();
  }
  return best.empty() ? std::string() : readAll(best);
}

// Starts argv[0], looked up on PATH, with exactly env as its environment and stdin, stdout and
// stderr on /dev/null. A stdoutFd of zero or more is duplicated onto descriptor 9. Returns -1 if
// the spawn fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    // Queued before the /dev/null opens so the child gets the caller's pipe on 9 and nothing on 1.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 9);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Copies environ minus any entry whose name is overridden, then appends the overrides. For
// example, PATH=/usr/bin is dropped and the override's PATH is added once at the end.
std::vector<std::string> currentEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

// Gives an empty string when the value is not an object, lacks the member, or the member is not a
// string.
std::string stringMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return {};
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

}  // namespace

// The condition is tried before the deadline check, so it runs at least once even when timeoutMs
// is 0.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- Display ----

Display::Display() {
  int fds[2];
  // On any failure name_ stays empty, so ok() is false and REQUIRE_SCENARIO skips the test.
  if (pipe(fds) != 0) return;
  // Xvfb writes its display number to fd 9 (the pipe) once it accepts clients.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "9", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
  pid_ = spawn(argv, currentEnvironment({}), fds[1]);
  // The parent keeps only the read end; Xvfb holds its own copy of the write end through
  // descriptor 9.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  std::string number;
  char c;
  // A non-blocking read lets waitFor poll. The digits collect up to the newline; if none arrives
  // within kStartMs, name_ stays empty.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  waitFor([&] {
    while (read(fds[0], &c, 1) == 1) {
      if (c == '\n') return true;
      number += c;
    }
    return false;
  }, kStartMs);
  close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

Display::~Display() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Allows 5 s after SIGTERM before forcing SIGKILL, so the server is always reaped.
  if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

// ---- Program ----

Program::~Program() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

// The members start with their defaults (pid -1), so swapping hands other an empty state and its
// destructor does nothing.
Program::Program(Program&& other) noexcept { *this = std::move(other); }

// Swapping, not copying, gives other this object's old process; other's destructor then kills that
// process if it still runs.
Program& Program::operator=(Program&& other) noexcept {
  std::swap(pid_, other.pid_);
  std::swap(reaped_, other.reaped_);
  std::swap(status_, other.status_);
  return *this;
}

bool Program::running() {
  if (pid_ <= 0 || reaped_) return false;
  // A non-blocking wait; once reaped, status_ keeps the wait status and waitpid is not called
  // again for this pid.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool Program::waitExit(int timeoutMs) {
  return waitFor([this] { return !running(); }, timeoutMs);
}

void Program::signal(int number) {
  if (pid_ > 0 && !reaped_) kill(pid_, number);
}

// ---- Scenario ----

Scenario::Scenario(const std::string& systemSection, int quotaD) {
  // Drive C gets a fixed 50 GiB quota; drive D's quota in MiB comes from quotaD, and D is marked
  // as an SSD.
  std::string profile = "[system]\nuser=e2e\nnetwork=connected\n" + systemSection +
                        "\n[drive C]\npath=drive_c\ntype=fixed\nquota_mib=51200\n"
                        "\n[drive D]\npath=drive_d\ntype=fixed\nssd=1\nquota_mib=" +
                        std::to_string(quotaD) + "\n";
  machine_ = std::make_unique<testing_support::TestMachine>(profile);
  fs::create_directories(machine_->root() + "/drive_d");
  // The product family's roaming folder, where the campaign's window images go.
  fs::create_directories(machine_->host(L"C:\\users\\e2e\\AppData\\Roaming\\rizozorizava"));
  services_ = std::make_unique<testing_support::LocalServices>();
  bin_ = machine_->root() + "/bin";
  fs::create_directories(bin_);
  // Pages opened through the shell are recorded instead of opened.
  std::ofstream opener(bin_ + "/xdg-open");
  // The script appends each call's arguments as one line; launch puts bin_ first on PATH, so the
  // program finds this script before any other xdg-open.
  opener << "#!/bin/sh\necho \"$@\" >> \"" << bin_ << "/opened_urls.txt\"\n";
  opener.close();
  std::error_code error;
  fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all, error);

  std::string catalogue = "{";
  const char* sections[] = {"mnq", "mnq4", "mnq64", "mnq9", "mnq5", "mnq5(64)"};
  for (int i = 0; i < 6; ++i) {
    std::string url = services_->url(kInstallerPath);
    catalogue += std::string(i ? "," : "") + "\"" + sections[i] + "\":{\"url\":\"" + url + "\",\"url_spare\":\"" +
                 url + "\",\"ver\":\"9.0.2026\",\"vershow\":\"9.0\"}";
  }
  services_->put("/cv/duzudidov", catalogue + "}");
  serveInstaller();
}

Scenario::~Scenario() = default;

bool Scenario::ok() const { return services_->ok() && display_.ok() && !installerBytes_.empty(); }

void Scenario::serveInstaller(const std::string& settings) {
  std::string standin = readAll(binaryDir() + "/tools/standin/corvane-standin");
  if (standin.empty()) return;
  // Served as the installer would be: a PE image carrying the stand-in, signed by
  // the test publisher.
  installerProgram_ = standin::withEmbeddedSettings(standin, "edition=3\nprogress=2\nhost=exit\n" + settings);
  installerBytes_ = services_->signInstaller(installerProgram_);
  services_->put(kInstallerPath, installerBytes_);
}

std::string Scenario::packageUrl(const std::string& name) const { return services_->url("/apk/" + name); }

void Scenario::servePackage(const std::string& name, std::size_t bytes) {
  // The body is made by makeBody with the name's length as its second argument.
  services_->put("/apk/" + name, testing_support::makeBody(bytes, static_cast<unsigned>(name.size())));
}

void Scenario::serveCampaign(const std::string& package, std::size_t packageBytes) {
  // The one sample PNG is served for both the background and the icon URLs.
  imageBytes_ = sampleImage();
  services_->put("/img/bg.png", imageBytes_);
  services_->put("/img/icon.png", imageBytes_);
  servePackage("game.apk", packageBytes);
  std::string campaign = "{\"data\":{\"packageName\":\"" + package +
                         "\",\"installFileName\":\"E2E Game\",\"installApkUrl\":\"" + packageUrl("game.apk") +
                         "\",\"playerLoadingBgH\":\"" + services_->url("/img/bg.png") +
                         "\",\"startupTitle\":\"E2E\",\"desktopGameIco\":\"" + services_->url("/img/icon.png") +
                         "\",\"desktopGamePng\":\"" + services_->url("/img/icon.png") +
                         "\",\"desktopGameName\":\"E2E Game\",\"installBg\":\"" + services_->url("/img/bg.png") +
                         "\",\"resolution\":\"1280,720,240\",\"cleanmodel\":1}}";
  // Keyed by kOpenId, the same openid that kLaunchName carries.
  services_->put("/mnq/properties/" + std::string(kOpenId) + ".json", campaign);
}

Program Scenario::launch(const std::string& launchName, const std::string& commandLine, bool keepLogMark) {
  // log() returns the text after the old mark, so old mark plus its size is the file's current
  // length. For example, a mark of 400 and 600 bytes since give a new mark of 1000.
  if (!keepLogMark) logMark_ = logMark_ + log().size();
  std::string program = bin_ + "/" + launchName;
  std::error_code error;
  // A launch name already copied is reused, so launches under the same name run one file.
  if (!fs::exists(program, error)) {
    fs::copy_file(binaryDir() + "/app/corvane-installer", program, error);
    fs::permissions(program, fs::perms::owner_all, error);
  }
  std::vector<std::string> argv = {program};
  // The whole command line goes in as a single argument.
  if (!commandLine.empty()) argv.push_back(commandLine);
  const char* path = std::getenv("PATH");
  auto env = currentEnvironment({{"DISPLAY", display_.name()},
                                 {"PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin")},
                                 {"GDK_BACKEND", "x11"}});
  return Program(spawn(argv, env));
}

bool Scenario::exists(const std::wstring& windowsPath) const {
  std::error_code error;
  return fs::exists(host(windowsPath), error);
}

std::string Scenario::readFile(const std::wstring& windowsPath) const { return readAll(host(windowsPath)); }

std::string Scenario::log() const {
  std::string all = readAll(host(L"C:\\users\\e2e\\AppData\\Roaming\\downloader\\downloader.log"));
  // A file shorter than or equal to the mark gives an empty string.
  return all.size() > logMark_ ? all.substr(logMark_) : std::string();
}

bool Scenario::logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

bool Scenario::waitLog(const std::string& text, int timeoutMs) const {
  return waitFor([&] { return logHas(text); }, timeoutMs);
}

std::vector<Event> Scenario::events() const {
  std::vector<Event> events;
  // Only accepted batches count. A body that is not a JSON array is skipped; each of its elements
  // gives one Event, with empty fields for anything missing.
  for (const auto& batch : services::readCollectedBatches(services::telemetryStoreFile(services_->stateFolder()))) {
    if (!batch.accepted) continue;
    rapidjson::Document body;
    body.Parse(batch.body.c_str());
    if (!body.IsArray()) continue;
    for (auto& e : body.GetArray()) {
      Event event;
      event.key = stringMember(e, "eventKey");
      if (e.IsObject() && e.HasMember("properties")) {
        event.failureReason = stringMember(e["properties"], "failure_reason");
        event.cancelReason = stringMember(e["properties"], "cancel_reason");
      }
      events.push_back(event);
    }
  }
  return events;
}

bool Scenario::hasEvent(const std::string& key) const {
  for (const Event& e : events())
    if (e.key == key) return true;
  return false;
}

std::vector<StandinRun> Scenario::standinRuns(const std::wstring& folder) const {
  std::vector<StandinRun> runs;
  // folder is joined to the file name as given, so it must end in a backslash, as kInstallFolder
  // does; each line that parses as an object is one run.
  std::istringstream lines(readAll(host(folder + L"standin.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject()) continue;
    StandinRun run;
    run.program = stringMember(d, "program");
    if (d.HasMember("args") && d["args"].IsArray())
      for (auto& a : d["args"].GetArray())
        if (a.IsString()) run.args.push_back(a.GetString());
    runs.push_back(run);
  }
  return runs;
}

std::vector<StandinPosts> Scenario::standinPosts(const std::wstring& folder) const {
  std::vector<StandinPosts> runs;
  std::istringstream lines(readAll(host(folder + L"standin_posts.jsonl")));
  for (std::string line; std::getline(lines, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    // A line needs integer posted and refused values, or it is skipped; pid defaults to 0 when
    // missing.
    if (!d.IsObject() || !d.HasMember("posted") || !d["posted"].IsInt() || !d.HasMember("refused") ||
        !d["refused"].IsInt())
      continue;
    StandinPosts run;
    run.pid = d.HasMember("pid") && d["pid"].IsInt64() ? static_cast<long>(d["pid"].GetInt64()) : 0;
    run.posted = d["posted"].GetInt();
    run.refused = d["refused"].GetInt();
    runs.push_back(run);
  }
  return runs;
}

std::wstring Scenario::registryValue(const std::wstring& key, const std::wstring& name) const {
  std::wstring value;
  utility::reg::readString(utility::reg::HKEY_CURRENT_USER, key, name, value);
  return value;
}

std::vector<std::string> Scenario::openedUrls() const {
  std::vector<std::string> urls;
  // One line per xdg-open call, all its arguments joined by spaces; blank lines are skipped.
  std::istringstream lines(readAll(bin_ + "/opened_urls.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) urls.push_back(line);
  return urls;
}

std::string Scenario::xdotool(const std::string& arguments) const {
  // Run through the shell with stderr dropped; all stdout is returned, and a failed popen gives an
  // empty string.
  std::string command = "DISPLAY=" + display_.name() + " xdotool " + arguments + " 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

std::vector<Window> Scenario::windowsOf(const Program& program) const {
  std::vector<Window> windows;
  // search prints the program's visible window ids, one per line; each id is then asked for its
  // geometry.
  std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(program.pid())));
  for (unsigned long id; ids >> id;) {
    Window w;
    w.id = id;
    std::istringstream shell(xdotool("getwindowgeometry --shell " + std::to_string(id)));
    for (std::string line; std::getline(shell, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      // Only the X, Y, WIDTH and HEIGHT lines are kept; other keys are ignored.
      int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") w.x = value;
      if (key == "Y") w.y = value;
      if (key == "WIDTH") w.width = value;
      if (key == "HEIGHT") w.height = value;
    }
    windows.push_back(w);
  }
  return windows;
}

bool Scenario::waitWindow(const Program& program, int width, Window& window, int timeoutMs) const {
  std::vector<Window> seen;
  // Windows are matched by width alone, and the first match wins; the last poll's windows are kept
  // for the message below.
  bool found = waitFor([&] {
    seen = windowsOf(program);
    for (const Window& w : seen)
      if (w.width == width) {
        window = w;
        return true;
      }
    return false;
  }, timeoutMs);
  if (!found) {
    // Say what the display held, so that a failure tells a missing window from a wrong one.
    std::string sizes;
    for (const Window& w : seen) sizes += " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    std::fprintf(stderr, "no visible %d-pixel window of pid %d on %s; its visible windows:%s\n", width,
                 program.pid(), display_.name().c_str(), sizes.empty() ? " none" : sizes.c_str());
  }
  return found;
}

void Scenario::click(const Window& window, int x, int y) const {
  xdotool("mousemove --window " + std::to_string(window.id) + " " + std::to_string(x) + " " + std::to_string(y) +
          " sleep 0.1 click 1");
}

bool Scenario::clickInstall(Program& program) {
  Window main;
  // Returns false with no click if the 640-pixel main window never shows.
  if (!waitWindow(program, kMainWidth, main)) return false;
  // The install button shows once the emulator check has answered.
  waitLog("has net?", kStartMs);
  // Up to 20 clicks, each given 1.5 s to log a download start; stops early once the program has
  // exited.
  for (int attempt = 0; attempt < 20 && program.running(); ++attempt) {
    // 320,284 is the centre of that rectangle: (220+420)/2 and (262+306)/2.
    click(main, 320, 284);  // "installnowbtn" (220,262)-(420,306)
    if (waitFor([&] { return logHas("realDownloadPlayer") || logHas("start download player"); }, 1500))
      return true;
  }
  return false;
}

void Scenario::clickBoxButton(const Window& box, int index, int count) const {
  // The boxes' bottom row: buttons of at least 100 pixels centred between two
  // spacers, 14 pixels above the bottom of the box body. The body is 400 wide; the
  // display shows an 18-pixel shadow margin around it only with a compositor.
  int margin = (box.width - 400) / 2;
  // Without a compositor the width is 400, so margin is 0 and y is height - 32. At 436 the margin
  // is 18 and y is height - 50.
  int y = box.height - margin - 14 - 18;
  // Centres sit 110 pixels apart around the middle: with two buttons, index 0 is 55 left of centre
  // and index 1 is 55 right of it.
  int x = box.width / 2 + (2 * index - count + 1) * 55;
  click(box, x, y);
}

}  // namespace e2e
