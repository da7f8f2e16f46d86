// bench_xwatch: time from exec of a program to the first paint of its window, seen
// from outside through the X server (no hook in the program).
//
//   bench_xwatch <window title> <timeout ms> <program> [args...]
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

std::string titleOf(Display* dpy, Window w) {
  char* name = nullptr;
  std::string title;
  if (XFetchName(dpy, w, &name) && name) title = name;
  if (name) XFree(name);
  return title;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // windows may vanish under us

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_xwatch <title> <timeout ms> <program> [args...]\n");
    return 2;
  }
  std::string wanted = argv[1];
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
      // Drawing before the window is mapped (GTK clears it) is not yet a paint.
      if (it->second.mapped != 0 && it->second.damaged == 0) {
        it->second.damaged = t;
        if (titleOf(dpy, d->drawable) == wanted) found = d->drawable;
      }
    }
  }

  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (found == 0) {
    std::printf("ok=0 windows=%zu\n", windows.size());
    return 1;
  }
  const Watched& w = windows[found];
  std::printf("ok=1 created=%.2f mapped=%.2f first_paint=%.2f\n", w.created, w.mapped, w.damaged);
  XCloseDisplay(dpy);
  return 0;
}
