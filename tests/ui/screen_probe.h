// What the user sees and does, read from the drawing and the X display rather than
// from the control tree: where a colour is drawn, what the screen shows, which X
// windows are mapped and in what order, real pointer clicks, a compositing manager.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/render.h"
#include "toolkit/window.h"

namespace uitest {

// Waits (turning the UI loop) until probe holds, running the probe at most every
// intervalMs: probes that start programs (xwininfo, import) take long on a busy
// machine, and the windows must get their turn to draw in between.
bool pumpUntilProbe(const std::function<bool()>& probe, int maxMs = 20000, int intervalMs = 200);

// The rendering of the window (as SaveScreenshot draws it), decoded.
std::shared_ptr<toolkit::Image> renderWindow(toolkit::WindowImplBase* w);

// The blue of the box links as drawn inside area (window coordinates): one bounding
// rectangle per text line that shows it, top to bottom.
std::vector<toolkit::Rect> blueTextLines(const toolkit::Image& image, const toolkit::Rect& area);

// A point inside the blue words of a line (the middle of its blue pixels).
std::pair<int, int> middleOf(const toolkit::Rect& r);

// Output of a shell command (stdout), empty when it fails.
std::string runCommand(const std::string& command);

// One X window as xwininfo reports it, found by its title.
struct XWindowInfo {
  bool found = false;
  unsigned long id = 0;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};
XWindowInfo xWindowByTitle(const std::string& title);
// The children of the root window, top-most first.
std::vector<unsigned long> xStackingTopFirst();

// Reads the screen (the root window) in r as the display shows it.
std::shared_ptr<toolkit::Image> screenArea(const toolkit::Rect& r);

// Moves the real pointer to screen (x, y) and clicks the first button.
bool pointerClick(int x, int y);
// Where the pointer is ({-1, -1} when unknown); moves it without clicking.
std::pair<int, int> pointerPosition();
bool pointerMove(int x, int y);

// A recorder of the browser start ("xdg-open" first in PATH) in folder/bin: each
// address a program opens becomes one line of folder/opened.txt.
class BrowserRecorder {
 public:
  ~BrowserRecorder() { remove(); }
  void install(const std::string& folder);
  void remove();
  std::vector<std::string> opened() const;

 private:
  std::string file_, oldPath_;
  bool installed_ = false;
};

// A compositing manager (xcompmgr) on the test's display; ended by Stop or the
// destructor. Start is false when none can be run.
class Compositor {
 public:
  ~Compositor() { Stop(); }
  bool Start();
  void Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace uitest
