// Tasks, worker threads and the UI-thread dispatcher.
//
// Workers never touch a window: they post tasks to the UI thread with an owner key.
// Posted tasks and timers run on the thread that created the dispatcher (the UI
// thread), one at a time, in posting order: on Windows through a message-only window
// on that thread's message queue (task_win.cpp), on Linux on that thread's GLib main
// context (task_linux.cpp). Tasks, workers and UiTimer are shared (task.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace utility {

class Runable {
 public:
  virtual ~Runable() = default;
  virtual void run() = 0;
  void release() { delete this; }
};

template <typename T>
class MemberFuncRunable : public Runable {
 public:
  MemberFuncRunable(T* object, void (T::*method)()) : object_(object), method_(method) {}
  void run() override { (object_->*method_)(); }

 private:
  T* object_;
  void (T::*method_)();
};

template <typename T, typename A>
class MemberFuncRunable1 : public Runable {
 public:
  MemberFuncRunable1(T* object, void (T::*method)(A), A arg)
      : object_(object), method_(method), arg_(arg) {}
  void run() override { (object_->*method_)(arg_); }

 private:
  T* object_;
  void (T::*method_)(A);
  A arg_;
};

template <typename F = std::function<void()>>
class FunctionRunable : public Runable {
 public:
  explicit FunctionRunable(F f) : f_(std::move(f)) {}
  void run() override { f_(); }

 private:
  F f_;
};

inline Runable* makeTask(std::function<void()> f) {
  return new FunctionRunable<std::function<void()>>(std::move(f));
}

// An event object like a Win32 event: auto-reset or manual-reset.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false)
      : manualReset_(manualReset), signalled_(initialState) {}
  void set();
  void reset();
  // Waits up to timeoutMs (negative = forever); true when signalled.
  bool wait(std::int64_t timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manualReset_;
  bool signalled_;
};

// One thread running one task. The thread handle stays after the task returns
// until stop() runs, so a worker that is never stopped runs its task at most once.
//
// A thread cannot be terminated safely here: when stop() times out, the thread is
// left to finish on its own and keeps its task, which it releases when run() returns.
class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  bool start(Runable* task);
  void requestStop();
  bool isStopRequested() const;
  // Sleeps up to timeoutMs or until a stop is requested; true when a stop was requested.
  bool waitForStop(std::int64_t timeoutMs);
  // Waits up to timeoutMs for the thread; abandons it when it does not end in time.
  // Returns true when the thread had ended (or there was none).
  bool stop(std::int64_t timeoutMs);
  bool isRunning() const;   // a thread exists and its task has not returned
  bool hasThread() const;   // started and not yet stopped

  struct State;

 private:
  std::shared_ptr<State> current() const;
  mutable std::mutex mutex_;
  std::shared_ptr<State> state_;
  bool abandoned_ = false;  // the last stop() left a thread running
};

// The UI-thread dispatcher. create() runs on the UI thread once (installLogSink does it).
class UiDispatcher {
 public:
  using OwnerKey = const void*;

  // Creates the process-wide dispatcher for the calling thread when none exists.
  static void create();
  static bool exists();
  static bool isUiThread();

  // Any thread. Takes ownership of task; it runs on the UI thread unless the owner is
  // cancelled before it runs. A cancel makes every earlier post of the owner stale.
  static void post(OwnerKey owner, Runable* task);
  static void post(OwnerKey owner, std::function<void()> f) { post(owner, makeTask(std::move(f))); }
  static void postGlobal(Runable* task);
  static void postGlobal(std::function<void()> f) { postGlobal(makeTask(std::move(f))); }
  static void cancel(OwnerKey owner);

  // UI thread only. Repeating timers; ids start at 1. 0 = failure (task released).
  static unsigned setTimer(unsigned intervalMs, Runable* task);
  static bool killTimer(unsigned id);

  // The message loop of the UI thread: runs until quit() (PostQuitMessage).
  static int runMessageLoop();
  static void quit(int exitCode = 0);  // any thread
  // SIGTERM and SIGINT end the message loop as quit(0) does (UI thread, once).
  static void quitOnTerminationSignals();
  // Runs pending tasks and timers for up to maxMs or until pred is true (tests, UI thread).
  static bool pumpUntil(const std::function<bool()>& pred, std::int64_t maxMs);
  // Linux: the UI thread's GLib main context (a GMainContext*), for platform code that
  // watches its own sources there (window-message endpoints); null before create().
  // Windows: always null (windows of the UI thread share its message queue).
  static void* mainContext();
};

class UiTimer {
 public:
  UiTimer() = default;
  ~UiTimer() = default;
  bool start(unsigned intervalMs, Runable* task);
  void stop();
  unsigned id() const { return id_; }
  bool active() const { return id_ != 0; }

 private:
  unsigned id_ = 0;
};

}  // namespace utility
