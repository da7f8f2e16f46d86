/*
 * Implements Event with a mutex, a condition variable and a signalled flag, and WorkerThread on a
 * State block that the owner and its thread both hold through shared_ptr. The thread runs the
 * task, then marks State finished under State's mutex; stop() takes State from the owner, waits,
 * and either joins and releases the task itself or marks State abandoned so the thread releases it
 * on return. UiTimer keeps the id from UiDispatcher, with 0 meaning no timer.
 */
#include "utility/task.h"

#include <chrono>

namespace utility {

// ---- Event ----

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // A manual-reset event stays signalled and wakes every waiter; an auto-reset one wakes a single
  // waiter, which then clears the flag.
  if (manualReset_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::wait(std::int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signalled_; };
  bool ok = timeoutMs < 0 ? (cv_.wait(lock, ready), true)
                          : cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // An auto-reset wait consumes the signal, so after one set() only the first of two waiters
  // returns true.
  if (ok && !manualReset_) signalled_ = false;
  return ok;
}

// ---- WorkerThread ----

struct WorkerThread::State {
  std::mutex mutex;
  std::condition_variable done;
  Runable* task = nullptr;
  bool finished = false;
  bool abandoned = false;
  std::atomic<bool> stopRequested{false};
  Event stopEvent;
  std::thread thread;
};

// stop(0) does not wait: a task still running is abandoned, and its own thread releases it when
// run() returns.
WorkerThread::~WorkerThread() {
  if (hasThread()) {
    requestStop();
    stop(0);
  }
}

std::shared_ptr<WorkerThread::State> WorkerThread::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool WorkerThread::start(Runable* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_) return false;
  if (task == nullptr) return false;
  auto state = std::make_shared<State>();
  state->task = task;
  abandoned_ = false;
  try {
    // The lambda holds its own shared_ptr to State, so State outlives the owner's reference for as
    // long as the thread runs.
    state->thread = std::thread([state] {
      state->task->run();
      std::lock_guard<std::mutex> guard(state->mutex);
      state->finished = true;
      // This runs under the lock stop() takes, so either stop() sees finished and releases the
      // task, or it has already set abandoned and this thread does it; never both.
      if (state->abandoned) {
        // Nobody waits for this thread any more: it frees what it ran.
        state->task->release();
        state->task = nullptr;
      }
      state->done.notify_all();
    });
  } catch (const std::system_error&) {
    return false;  // the task was not taken
  }
  state_ = state;
  return true;
}

void WorkerThread::requestStop() {
  auto state = current();
  if (!state) return;
  state->stopRequested = true;
  state->stopEvent.set();
}

bool WorkerThread::isStopRequested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ ? state_->stopRequested.load() : abandoned_;
}

bool WorkerThread::waitForStop(std::int64_t timeoutMs) {
  auto state = current();
  // With no thread, the answer is whether the last stop() left one running.
  if (!state) return abandoned_;
  if (state->stopRequested) return true;
  state->stopEvent.wait(timeoutMs);
  return state->stopRequested.load();
}

bool WorkerThread::stop(std::int64_t timeoutMs) {
  std::shared_ptr<State> state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking state_ out under the lock means a second stop() or the destructor finds none and
    // returns true at once.
    state = std::move(state_);
    state_.reset();
  }
  if (!state) return true;
  bool finished;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    bool self = state->thread.get_id() == std::this_thread::get_id();
    // A negative timeout waits 0 ms. A thread stopping itself cannot join itself, so it counts as
    // not finished and is detached.
    finished = !self && state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                             [&] { return state->finished; });
    if (!finished) state->abandoned = true;
  }
  if (finished) {
    state->thread.join();
    if (state->task) state->task->release();
    state->task = nullptr;
  } else {
    state->thread.detach();
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  return finished;
}

bool WorkerThread::isRunning() const {
  auto state = current();
  if (!state) return false;
  std::lock_guard<std::mutex> lock(state->mutex);
  return !state->finished;
}

bool WorkerThread::hasThread() const { return current() != nullptr; }

// ---- UiTimer ----

bool UiTimer::start(unsigned intervalMs, Runable* task) {
  // A rejected task is released here, the same as setTimer does with its task on failure.
  if (intervalMs == 0 || task == nullptr) {
    if (task) task->release();
    return false;
  }
  id_ = UiDispatcher::setTimer(intervalMs, task);
  return id_ != 0;
}

void UiTimer::stop() {
  if (id_ == 0) return;
  UiDispatcher::killTimer(id_);
  id_ = 0;
}

}  // namespace utility
