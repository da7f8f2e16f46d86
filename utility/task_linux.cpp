/*
 * Runs tasks and timers on the thread that called create(), through that thread's default GLib
 * main context. post() may be called from any thread. Under the dispatcher lock it queues the task
 * with its owner's current generation and attaches at most one idle source, whose drainOne
 * callback runs one task per call. cancel() raises the owner's generation, so tasks queued before
 * it are released without running. Timers are GLib timeout sources kept in a map that only the UI
 * thread touches. runMessageLoop() iterates the context until quit() sets its flag and wakes the
 * context.
 */
#include "utility/task.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <deque>
#include <map>

namespace utility {

// ---- UiDispatcher ----

namespace {

// A queued task with the owner and owner generation it was posted under; the task is released once
// it leaves the queue, whether it ran or not.
struct Posted {
  UiDispatcher::OwnerKey owner;
  std::uint64_t generation;
  Runable* task;
};

struct OwnerEntry {
  std::uint64_t generation = 0;
  long pending = 0;
};

// running and killed let killTimer() called from inside the timer's own task put off freeing it
// until run() returns.
struct TimerEntry {
  GSource* source = nullptr;
  Runable* task = nullptr;
  bool running = false;
  bool killed = false;
};

struct Dispatcher {
  std::mutex lock;
  std::thread::id ownerThread;
  GMainContext* context = nullptr;
  std::map<UiDispatcher::OwnerKey, OwnerEntry> owners;
  std::deque<Posted> queue;
  // True while an idle source is attached, so a burst of posts attaches only one.
  bool scheduled = false;
  std::map<unsigned, TimerEntry> timers;  // UI thread only
  unsigned timerCounter = 0;
  std::atomic<bool> quitRequested{false};
  std::atomic<int> exitCode{0};
};

std::atomic<Dispatcher*> g_dispatcher{nullptr};
std::mutex g_createMutex;
const char g_globalOwner = 0;

// Takes the oldest task under the lock, then runs it unlocked so that the task may itself post or
// cancel. A task whose generation differs from its owner's was cancelled and is only released.
// Returning G_SOURCE_CONTINUE while tasks remain makes GLib call back for the next one, with other
// sources able to run in between.
gboolean drainOne(gpointer) {
  Dispatcher* d = g_dispatcher.load();
  Posted item{};
  bool run = false;
  {
    std::lock_guard<std::mutex> guard(d->lock);
    if (d->queue.empty()) {
      d->scheduled = false;
      return G_SOURCE_REMOVE;
    }
    item = d->queue.front();
    d->queue.pop_front();
    OwnerEntry& entry = d->owners[item.owner];
    run = entry.generation == item.generation;
    --entry.pending;
  }
  if (run) item.task->run();
  item.task->release();
  // Checked again under the lock because another thread may have posted while the task ran;
  // clearing scheduled makes the next post attach a fresh source.
  std::lock_guard<std::mutex> guard(d->lock);
  if (d->queue.empty()) {
    d->scheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean timerFired(gpointer data) {
  Dispatcher* d = g_dispatcher.load();
  unsigned id = GPOINTER_TO_UINT(data);
  auto it = d->timers.find(id);
  if (it == d->timers.end()) return G_SOURCE_REMOVE;
  it->second.running = true;
  Runable* task = it->second.task;
  task->run();
  // Looked up again because run() may have killed this timer or changed the map.
  it = d->timers.find(id);
  if (it == d->timers.end()) return G_SOURCE_REMOVE;
  it->second.running = false;
  if (it->second.killed) {
    // killTimer ran inside the task: free it now that run() has returned.
    task->release();
    g_source_unref(it->second.source);
    d->timers.erase(it);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Only the first call creates the dispatcher: the calling thread becomes the UI thread, and its
// thread-default context, referenced here, receives every source.
void UiDispatcher::create() {
  std::lock_guard<std::mutex> guard(g_createMutex);
  if (g_dispatcher.load() != nullptr) return;
  auto* d = new Dispatcher();  // lives until the process ends
  d->ownerThread = std::this_thread::get_id();
  d->context = g_main_context_ref_thread_default();
  g_dispatcher.store(d);
}

bool UiDispatcher::exists() { return g_dispatcher.load() != nullptr; }

bool UiDispatcher::isUiThread() {
  Dispatcher* d = g_dispatcher.load();
  return d != nullptr && d->ownerThread == std::this_thread::get_id();
}

void UiDispatcher::post(OwnerKey owner, Runable* task) {
  if (task == nullptr) return;
  Dispatcher* d = g_dispatcher.load();
  // Without a dispatcher the task can never run, so it is released at once.
  if (d == nullptr) {
    task->release();
    return;
  }
  std::lock_guard<std::mutex> guard(d->lock);
  OwnerEntry& entry = d->owners[owner];
  ++entry.pending;
  d->queue.push_back(Posted{owner, entry.generation, task});
  if (!d->scheduled) {
    d->scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drainOne, nullptr, nullptr);
    g_source_attach(source, d->context);
    g_source_unref(source);
  }
}

void UiDispatcher::postGlobal(Runable* task) { post(&g_globalOwner, task); }

void UiDispatcher::cancel(OwnerKey owner) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return;
  std::lock_guard<std::mutex> guard(d->lock);
  auto it = d->owners.find(owner);
  if (it == d->owners.end()) return;
  // Example: two tasks are queued at generation 0, then cancel raises it to 1; drainOne compares 0
  // with 1 and releases both unrun. An owner that never posted has no entry and is skipped.
  ++it->second.generation;
}

unsigned UiDispatcher::setTimer(unsigned intervalMs, Runable* task) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr || task == nullptr) {
    if (task) task->release();
    return 0;
  }
  // Ids start at 1, so 0 can signal failure.
  unsigned id = ++d->timerCounter;
  GSource* source = g_timeout_source_new(intervalMs);
  g_source_set_callback(source, timerFired, GUINT_TO_POINTER(id), nullptr);
  g_source_attach(source, d->context);
  d->timers[id] = TimerEntry{source, task, false, false};
  return id;
}

bool UiDispatcher::killTimer(unsigned id) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return false;
  auto it = d->timers.find(id);
  if (it == d->timers.end() || it->second.killed) return false;
  g_source_destroy(it->second.source);
  if (it->second.running) {
    it->second.killed = true;  // released by timerFired after run() returns
    return true;
  }
  it->second.task->release();
  g_source_unref(it->second.source);
  d->timers.erase(it);
  return true;
}

int UiDispatcher::runMessageLoop() {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return 0;
  while (!d->quitRequested.load()) g_main_context_iteration(d->context, TRUE);
  // Cleared so that a later runMessageLoop() blocks again instead of returning at once.
  d->quitRequested = false;
  return d->exitCode.load();
}

void UiDispatcher::quit(int exitCode) {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return;
  d->exitCode = exitCode;
  d->quitRequested = true;
  // Wakes a blocking g_main_context_iteration so the loop sees the flag even when no source is
  // ready.
  g_main_context_wakeup(d->context);
}

void UiDispatcher::quitOnTerminationSignals() {
  Dispatcher* d = g_dispatcher.load();
  if (d == nullptr) return;
  for (int sig : {SIGTERM, SIGINT}) {
    GSource* source = g_unix_signal_source_new(sig);
    g_source_set_callback(
        source,
        [](gpointer) -> gboolean {
          UiDispatcher::quit(0);
          // The source stays attached, so each later SIGTERM or SIGINT also requests a quit.
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    g_source_attach(source, d->context);
    g_source_unref(source);
  }
}

bool UiDispatcher::pumpUntil(const std::function<bool()>& pred, std::int64_t maxMs) {
  Dispatcher* d = g_dispatcher.load();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // When there is no dispatcher, or the iteration dispatched nothing, the loop sleeps 1 ms so
    // the predicate is polled without spinning; with maxMs 50 it gives up after about 50 ms.
    if (d == nullptr || !g_main_context_iteration(d->context, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

void* UiDispatcher::mainContext() {
  Dispatcher* d = g_dispatcher.load();
  return d != nullptr ? d->context : nullptr;
}

}  // namespace utility
