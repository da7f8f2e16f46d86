/*
 * Implements the display probes declared in screen_probe.h. Drawings and screen captures are
 * written as PNG files into temporary folders, decoded, and the folders removed. The X
 * command-line tools xwininfo, import and xdotool run through the shell, and their text output is
 * parsed. pumpUntilProbe keeps the UI loop turning while it spaces out slow probes.
 * BrowserRecorder changes PATH and Compositor starts a child process; this process state lasts
 * until remove or Stop undoes it.
 */
#include "screen_probe.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_machine.h"
#include "utility/task.h"

// Passed to posix_spawnp so that xcompmgr inherits the test's environment, including its display.
extern char** environ;

namespace uitest {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<toolkit::Image> decodeFile(const std::string& path) {
  return toolkit::Image::Decode(readFile(path));
}

// Colours are packed as 0xRRGGBB. Blue must be at least 180 and lead both red and green by 60. The
// link colour 0x6666FF qualifies (255 against 102), while the grey 0x8a8a8c does not.
bool isLinkBlue(toolkit::Color c) {
  int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return b >= 180 && b - r >= 60 && b - g >= 60;
}

}  // namespace

// Between probes the pump's predicate returns false without calling the probe. The first call runs
// at once because next starts at now. next is set after the probe returns, so the interval counts
// from the end of a slow probe.
bool pumpUntilProbe(const std::function<bool()>& probe, int maxMs, int intervalMs) {
  auto next = std::chrono::steady_clock::now();
  return utility::UiDispatcher::pumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() < next) return false;
        bool holds = probe();
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs);
        return holds;
      },
      maxMs);
}

std::shared_ptr<toolkit::Image> renderWindow(toolkit::WindowImplBase* w) {
  std::string folder = testing_support::makeTempDir("corvane-render");
  std::string path = folder + "/window.png";
  // A failed save gives a null image, and the folder is removed in either case.
  std::shared_ptr<toolkit::Image> image = w->SaveScreenshot(path) ? decodeFile(path) : nullptr;
  testing_support::removeTree(folder);
  return image;
}

std::vector<toolkit::Rect> blueTextLines(const toolkit::Image& image, const toolkit::Rect& area) {
  std::vector<toolkit::Rect> lines;
  // Starting far below any row makes the first blue row open a line, as the empty check also does.
  int lastRow = -100;
  for (int y = std::max(0, area.top); y < std::min(image.Height(), area.bottom); ++y) {
    int minX = -1, maxX = -1;
    for (int x = std::max(0, area.left); x < std::min(image.Width(), area.right); ++x) {
      if (!isLinkBlue(image.PixelAt(x, y))) continue;
      if (minX < 0) minX = x;
      maxX = x;
    }
    if (minX < 0) continue;
    // Rows of one text line lie close together; a gap of a few rows starts the next.
    if (lines.empty() || y - lastRow > 4) lines.push_back(toolkit::Rect{minX, y, maxX + 1, y + 1});
    toolkit::Rect& line = lines.back();
    line.left = std::min(line.left, minX);
    line.right = std::max(line.right, maxX + 1);
    line.bottom = y + 1;
    lastRow = y;
  }
  return lines;
}

std::pair<int, int> middleOf(const toolkit::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A nonzero exit status discards whatever output was read.
  if (pclose(pipe) != 0) return std::string();
  return out;
}

XWindowInfo xWindowByTitle(const std::string& title) {
  XWindowInfo info;
  std::string out = runCommand("xwininfo -name '" + title + "' 2>/dev/null");
  if (out.empty()) return info;
  auto number = [&](const std::string& key) {
    std::size_t at = out.find(key);
    // A missing key reads as 0. atoi skips the spaces that follow the key.
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + key.size());
  };
  std::size_t id = out.find("Window id: ");
  if (id == std::string::npos) return info;
  info.found = true;
  // 11 is the length of "Window id: ", and the id is parsed as hexadecimal.
  info.id = std::strtoul(out.c_str() + id + 11, nullptr, 16);
  info.viewable = out.find("Map State: IsViewable") != std::string::npos;
  info.x = number("Absolute upper-left X:");
  info.y = number("Absolute upper-left Y:");
  info.width = number("Width:");
  info.height = number("Height:");
  return info;
}

std::vector<unsigned long> xStackingTopFirst() {
  std::vector<unsigned long> ids;
  std::istringstream lines(runCommand("xwininfo -root -children 2>/dev/null"));
  std::string line;
  bool inChildren = false;
  while (std::getline(lines, line)) {
    // Lines up to the one naming the children are skipped. After it, each line holding "0x" adds
    // one id, in the order xwininfo lists them.
    if (line.find("children") != std::string::npos) {
      inChildren = true;
      continue;
    }
    std::size_t at = line.find("0x");
    if (inChildren && at != std::string::npos) ids.push_back(std::strtoul(line.c_str() + at, nullptr, 16));
  }
  return ids;
}

std::shared_ptr<toolkit::Image> screenArea(const toolkit::Rect& r) {
  std::string folder = testing_support::makeTempDir("corvane-screen");
  std::string path = folder + "/screen.png";
  // The crop geometry takes the form WxH+X+Y. +repage drops the page offset so the PNG starts at
  // r's top-left corner.
  std::string command = "import -window root -crop " + std::to_string(r.width()) + "x" + std::to_string(r.height()) +
                        "+" + std::to_string(r.left) + "+" + std::to_string(r.top) + " +repage '" + path +
                        "' >/dev/null 2>&1";
  // The tool's output is silenced, and a nonzero status gives a null image.
  std::shared_ptr<toolkit::Image> image = std::system(command.c_str()) == 0 ? decodeFile(path) : nullptr;
  testing_support::removeTree(folder);
  return image;
}

bool pointerClick(int x, int y) {
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  return std::system(command.c_str()) == 0;
}

std::pair<int, int> pointerPosition() {
  std::string out = runCommand("xdotool getmouselocation 2>/dev/null");
  std::size_t x = out.find("x:"), y = out.find(" y:");
  // {-1, -1} is returned when either coordinate is missing; callers check for a negative x before
  // moving the pointer back.
  if (x == std::string::npos || y == std::string::npos) return {-1, -1};
  return {std::atoi(out.c_str() + x + 2), std::atoi(out.c_str() + y + 3)};
}

bool pointerMove(int x, int y) {
  std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  return std::system(command.c_str()) == 0;
}

void BrowserRecorder::install(const std::string& folder) {
  std::string bin = folder + "/bin";
  std::filesystem::create_directories(bin);
  file_ = folder + "/opened.txt";
  // The script appends its first argument as one line of opened.txt, which opened() reads back
  // line by line.
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << file_ << "'\n";
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  // The old PATH is kept for remove. Putting bin first makes this xdg-open the one that is found.
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath_).c_str(), 1);
  installed_ = true;
}

void BrowserRecorder::remove() {
  // Nothing happens unless install ran, so the destructor after an explicit remove changes
  // nothing.
  if (!installed_) return;
  setenv("PATH", oldPath_.c_str(), 1);
  installed_ = false;
}

std::vector<std::string> BrowserRecorder::opened() const {
  std::vector<std::string> urls;
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

bool Compositor::Start() {
  // While a child is held, Start does not spawn a second one.
  if (pid_ > 0) return true;
  char program[] = "xcompmgr";
  char* argv[] = {program, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  pid_ = pid;
  return true;
}

void Compositor::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  // The child is reaped after SIGTERM. Resetting pid_ makes a later Stop or the destructor do
  // nothing.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace uitest
