// bench_xwatch: time from exec of a program to the first paint of its window, seen
// from outside through the X server (no hook in the program).
//
//   bench_xwatch <window titles> <timeout ms> <program> [args...]
//
// The titles are separated by "|" (a window may change its title while it starts).
//
// Watches the root window for new top-level windows, asks the DAMAGE extension to
// report when each one is first drawn into, then starts the program. Prints one
// line: ok, ms from exec to the window's creation, map and first damage (paint).
// The program is ended with SIGTERM afterwards.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern char** environ;

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Watched {
  double created = 0, mapped = 0, damaged = 0;
  Damage damage = 0;
};

// _NET_WM_NAME (UTF-8, what GTK sets), else WM_NAME.
std::string titleOf(Display* dpy, Window w) {
  Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == utf8)
    title.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (!title.empty()) return title;
  XTextProperty property{};
  if (XGetWMName(dpy, w, &property) && property.value) {
    title.assign(reinterpret_cast<char*>(property.value), property.nitems);
    XFree(property.value);
  }
  return title;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish under us

// True once the window shows the program's drawing: some probe pixel is neither
// black nor white (what the X server shows in a window nobody has drawn yet).
bool looksPainted(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return false;
  const int probes[5][2] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}, {2, 2}};
  for (const auto& p : probes) {
    XImage* image = XGetImage(dpy, w, a.width * p[0] / 4, a.height * p[1] / 4, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    if (pixel != 0 && pixel != 0xFFFFFF) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_xwatch <title>[|<title>...] <timeout ms> <program> [args...]\n");
    return 2;
  }
  std::string wanted = "|" + std::string(argv[1]) + "|";
  double timeoutMs = std::atof(argv[2]);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "bench_xwatch: no display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
    std::fprintf(stderr, "bench_xwatch: no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, False);

  // The clock starts just before exec; the child inherits BENCH_EXEC_NS for its own split.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::string execNs = std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  setenv("BENCH_EXEC_NS", execNs.c_str(), 1);
  double t0 = nowMs();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
    std::fprintf(stderr, "bench_xwatch: cannot start %s\n", argv[3]);
    return 2;
  }

  std::map<Window, Watched> windows;
  Window found = 0;
  int fd = ConnectionNumber(dpy);
  while (found == 0 && nowMs() - t0 < timeoutMs) {
    if (XPending(dpy) == 0) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      select(fd + 1, &set, nullptr, nullptr, &tv);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    double t = nowMs() - t0;
    if (e.type == CreateNotify) {
      Watched& w = windows[e.xcreatewindow.window];
      w.created = t;
      w.damage = XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportNonEmpty);
      XFlush(dpy);
    } else if (e.type == MapNotify) {
      auto it = windows.find(e.xmap.window);
      if (it != windows.end() && it->second.mapped == 0) it->second.mapped = t;
    } else if (e.type == damageEvent + XDamageNotify) {
      auto* d = reinterpret_cast<XDamageNotifyEvent*>(&e);
      auto it = windows.find(d->drawable);
      if (it == windows.end()) continue;
      XDamageSubtract(dpy, d->damage, None, None);
      // The server's own fill of a newly mapped window also counts as damage: the
      // paint is the first damage after which the window shows colours.
      if (it->second.mapped != 0 && it->second.damaged == 0) {
        std::string title = "|" + titleOf(dpy, d->drawable) + "|";
        if (wanted.find(title) == std::string::npos || !looksPainted(dpy, d->drawable)) continue;
        it->second.damaged = t;
        found = d->drawable;
      }
    }
  }

  // A program that ends by itself once it has painted (bench_startup) is given time to.
  int status = 0;
  double lingerMs = std::getenv("BENCH_XWATCH_LINGER_MS") ? std::atof(std::getenv("BENCH_XWATCH_LINGER_MS")) : 0;
  for (double waited = 0; waited < lingerMs && waitpid(pid, &status, WNOHANG) == 0; waited += 10) usleep(10000);
  kill(pid, SIGTERM);
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (found == 0) {
    std::printf("ok=0 windows=%zu\n", windows.size());
    for (const auto& [id, w] : windows)
      std::fprintf(stderr, "  window 0x%lx \"%s\" created %.1f mapped %.1f damaged %.1f\n", id,
                   titleOf(dpy, id).c_str(), w.created, w.mapped, w.damaged);
    return 1;
  }
  const Watched& w = windows[found];
  std::printf("ok=1 created=%.2f mapped=%.2f first_paint=%.2f\n", w.created, w.mapped, w.damaged);
  XCloseDisplay(dpy);
  return 0;
}
