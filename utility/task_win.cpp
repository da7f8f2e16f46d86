// The UI-thread dispatcher on the Win32 message queue: a message-only window of the UI
// thread runs posted tasks (message 8888) and timers (SetTimer, WM_TIMER); the message
// loop is GetMessageW/TranslateMessage/DispatchMessageW and ends on WM_QUIT.
//
// Posted tasks wait in the dispatcher's own queue, and one task message at a time is in
// the thread's message queue: each 8888 runs the oldest task and posts the next 8888
// when more are waiting. Windows keeps at most 10,000 posted messages per thread, and
// a peer process may fill that quota (window IPC); with one message per task a post
// that meets a full queue would lose its task. Here a post that cannot be queued only
// leaves the task waiting: the loop posts the message again as soon as it has taken a
// message off the queue. Tasks still run in posting order, and a task posted after a
// window message arrived runs after that message is handled.
#include "utility/task.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <deque>
#include <map>

namespace utility {

namespace {

constexpr UINT kTaskMessage = 8888;
constexpr UINT kQuitMessage = 8889;  // quit() from a thread other than the UI thread
const wchar_t kWindowClass[] = L"CorvaneUiDispatcher";

struct Posted {
  UiDispatcher::OwnerKey owner;
  std::uint64_t generation;
  Runable* task;
};

struct OwnerEntry {
  std::uint64_t generation = 0;
  long pending = 0;
};

struct TimerEntry {
  Runable* task = nullptr;
  bool running = false;
  bool killed = false;
};

struct Dispatcher {
  std::mutex lock;
  std::thread::id ownerThread;
  HWND window = nullptr;
  std::map<UiDispatcher::OwnerKey, OwnerEntry> owners;
  std::deque<Posted> queue;
  bool scheduled = false;  // a task message is in the thread's queue
  std::map<unsigned, TimerEntry> timers;  // UI thread only
  unsigned timerCounter = 0;
  std::atomic<bool> quitStalled{false};  // quit() from a worker could not post its message
  std::atomic<int> exitCode{0};
};

std::atomic<Dispatcher*> g_dispatcher{nullptr};
std::mutex g_createMutex;
const char g_globalOwner = 0;

// Under d->lock: puts a task message into the thread's queue when tasks wait and none is.
void scheduleLocked(Dispatcher* d) {
  if (d->scheduled || d->queue.empty() || d->window == nullptr) return;
  d->scheduled = PostMessageW(d->window, kTaskMessage, 0, 0) != FALSE;
}

void runOneTask(Dispatcher* d) {
  Posted item{};
  bool run = false;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->scheduled = false;
    if (d->queue.empty()) return;
    item = d->queue.front();
    d->queue.pop_front();
    OwnerEntry& entry = d->owners[item.owner];
    run = entry.generation == item.generation;
    --entry.pending;
  }
  if (run) item.task->run();
  item.task->release();
  std::lock_guard<std::mutex> guard(d->lock);
  scheduleLocked(d);
}

void timerFired(Dispatcher* d, unsigned id) {
  auto it = d->timers.find(id);
  if (it == d->timers.end()) return;
  it->second.running = true;
  Runable* task = it->second.task;
  task->run();
  it = d->timers.find(id);
  if (it == d->timers.end()) return;
  it->second.running = false;
  if (it->second.killed) {
    // killTimer ran inside the task: free it now that run() has returned.
    task->release();
    d->timers.erase(it);
  }
}

// After the loop took a message off the queue: a post that met a full queue gets its
// message now that there is room.
void resumeStalled(Dispatcher* d) {
  if (d == nullptr) return;
  if (d->quitStalled.exchange(false)) PostQuitMessage(d->exitCode.load());
  std::lock_guard<std::mutex> guard(d->lock);
  scheduleLocked(d);
}

LRESULT CALLBACK dispatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Dispatcher* d = g_dispatcher.load();
  if (d != nullptr && window == d->window) {
    switch (message) {
      case kTaskMessage:
        runOneTask(d);
        return 0;
      case WM_TIMER:
        timerFired(d, static_cast<unsigned>(wParam));
        return 0;
      case kQuitMessage:
        PostQuitMessage(static_cast<int>(wParam));
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

BOOL WINAPI consoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      UiDispatcher::quit(0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void UiDispatcher::create() {
  std::lock_guard<std::mutex> guard(g_createMutex);
  if (g_dispatcher.load() != nullptr) return;
  auto* d = new Dispatcher();  // lives until the process ends
  d->ownerThread = std::this_thread::get_id();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = dispatcherProc;
  cls.hInstance = instance;
  cls.lpszClassName = kWindowClass;
  RegisterClassW(&cls);  // fails harmlessly when already registered
  g_dispatcher.store(d);  // before the window exists: its procedure looks the dispatcher up
  HWND window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  std::lock_guard<std::mutex> lock(d->lock);
  d->window = window;
}

bool UiDispatcher::exists() { return g_dispatcher.load() != nullptr; }

bool UiDispatcher::isUiThread() {
  Dispatcher* d = g_dispatcher.load();
  return d != nullptr && d->ownerThread == std::this_thread::get_id();
}

void UiDispatcher::post(OwnerKey owner, Runable* task) {
  if (task == nullptr) return;
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) {
    task->release();
    return;
  }
  std::lock_guard<std::mutex> guard(d->lock);
  OwnerEntry& entry = d->owners[owner];
  ++entry.pending;
  d->queue.push_back(Posted{owner, entry.generation, task});
  scheduleLocked(d);
}

void UiDispatcher::postGlobal(Runable* task) { post(&g_globalOwner, task); }

void UiDispatcher::cancel(OwnerKey owner) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return;
  std::lock_guard<std::mutex> guard(d->lock);
  auto it = d->owners.find(owner);
  if (it == d->owners.end()) return;
  ++it->second.generation;
}

unsigned UiDispatcher::setTimer(unsigned intervalMs, Runable* task) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr || task == nullptr || d->window == nullptr) {
    if (task) task->release();
    return 0;
  }
  unsigned id = ++d->timerCounter;
  if (SetTimer(d->window, id, intervalMs, nullptr) == 0) {
    task->release();
    return 0;
  }
  d->timers[id] = TimerEntry{task, false, false};
  return id;
}

bool UiDispatcher::killTimer(unsigned id) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return false;
  auto it = d->timers.find(id);
  if (it == d->timers.end() || it->second.killed) return false;
  KillTimer(d->window, id);
  if (it->second.running) {
    it->second.killed = true;  // released by timerFired after run() returns
    return true;
  }
  it->second.task->release();
  d->timers.erase(it);
  return true;
}

int UiDispatcher::runMessageLoop() {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return 0;
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);  // WM_QUIT
    if (got == -1) return -1;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    resumeStalled(d);
  }
}

void UiDispatcher::quit(int exitCode) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return;
  d->exitCode = exitCode;
  if (isUiThread()) {
    PostQuitMessage(exitCode);
    return;
  }
  if (d->window == nullptr ||
      PostMessageW(d->window, kQuitMessage, static_cast<WPARAM>(exitCode), 0) == FALSE) {
    d->quitStalled = true;  // the loop posts WM_QUIT itself after its next message
  }
}

void UiDispatcher::quitOnTerminationSignals() {
  if (g_dispatcher.load() == nullptr) return;
  SetConsoleCtrlHandler(consoleControl, TRUE);
}

bool UiDispatcher::pumpUntil(const std::function<bool()>& pred, std::int64_t maxMs) {
  Dispatcher* d = g_dispatcher.load();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  bool sawQuit = false;
  int quitCode = 0;
  bool done = false;
  for (;;) {
    if (pred()) {
      done = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    MSG msg{};
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Not ours to consume: the loop that runs after this pump sees it.
        sawQuit = true;
        quitCode = static_cast<int>(msg.wParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      resumeStalled(d);
    } else {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      DWORD wait = static_cast<DWORD>(left < 1 ? 1 : (left > 10 ? 10 : left));
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
  }
  if (sawQuit) PostQuitMessage(quitCode);
  return done;
}

void* UiDispatcher::mainContext() { return nullptr; }

}  // namespace utility
