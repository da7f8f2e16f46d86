/*
 * Tests UiDispatcher's queue of tasks keyed by an owner pointer, its repeating timers, UiTimer and
 * the message loop, then WorkerThread, the member-function runables and Event. Tasks are handed
 * over as raw Runable pointers. CountingTask records each run and each deletion in a shared
 * Counters, so tests can check both who ran a task and who released it. Queued tasks are driven by
 * pumping on the test thread with pumpUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "utility/task.h"

using namespace utility;

namespace {

// Counts runs and releases of tasks.
struct Counters {
  std::atomic<int> runs{0};
  std::atomic<int> releases{0};
};

// The destructor counts the release, so the releases count shows how many times a task was
// deleted.
class CountingTask : public Runable {
 public:
  explicit CountingTask(Counters& c, std::function<void()> body = nullptr) : c_(c), body_(std::move(body)) {}
  ~CountingTask() override { ++c_.releases; }
  void run() override {
    ++c_.runs;
    if (body_) body_();
  }

 private:
  Counters& c_;
  std::function<void()> body_;
};

// Pumps until ms milliseconds have passed; the extra 100 ms of time-out lets the predicate, not
// the time-out, end the pump.
void pump(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  UiDispatcher::pumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 100);
}

}  // namespace

// The posts come from another thread, yet every task runs on the UI thread and in posting order.
TEST(Dispatcher, RunsPostedTasksInOrderOnTheUiThread) {
  std::vector<int> order;
  int owner = 0;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) UiDispatcher::post(&owner, [&order, i] {
      EXPECT_TRUE(UiDispatcher::isUiThread());
      order.push_back(i);
    });
  });
  worker.join();
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return order.size() == 50; }, 2000));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

// Cancel drops both queued tasks without running them, but still deletes each one.
TEST(Dispatcher, CancelledOwnerDropsPendingTasksButReleasesThem) {
  Counters c;
  int owner = 0;
  UiDispatcher::post(&owner, new CountingTask(c));
  UiDispatcher::post(&owner, new CountingTask(c));
  UiDispatcher::cancel(&owner);
  pump(50);
  EXPECT_EQ(c.runs, 0);
  EXPECT_EQ(c.releases, 2);
}

// Cancel only affects tasks already queued for the key, so one posted right after it runs in the
// same pump.
TEST(Dispatcher, PostAfterCancelRunsEvenBeforeTheQueueDrains) {
  Counters before, after;
  int owner = 0;
  UiDispatcher::post(&owner, new CountingTask(before));
  UiDispatcher::cancel(&owner);
  UiDispatcher::post(&owner, new CountingTask(after));  // same key, e.g. a new object at the old address
  pump(50);
  EXPECT_EQ(before.runs, 0);
  EXPECT_EQ(after.runs, 1);
}

// Cancelling a key with nothing queued leaves later posts to that key working.
TEST(Dispatcher, CancelOfUnknownOwnerHasNoEffect) {
  Counters c;
  int unknown = 0, owner = 0;
  UiDispatcher::cancel(&unknown);
  UiDispatcher::post(&unknown, new CountingTask(c));
  UiDispatcher::post(&owner, new CountingTask(c));
  pump(50);
  EXPECT_EQ(c.runs, 2);
}

TEST(Dispatcher, GlobalOwnerTasksRun) {
  Counters c;
  UiDispatcher::postGlobal(new CountingTask(c));
  pump(30);
  EXPECT_EQ(c.runs, 1);
}

// A task posted while another task runs joins the end of the queue, behind the already queued 2.
TEST(Dispatcher, TaskPostedFromATaskRunsLater) {
  std::vector<int> order;
  int owner = 0;
  UiDispatcher::post(&owner, [&] {
    order.push_back(1);
    UiDispatcher::post(&owner, [&] { order.push_back(3); });
  });
  UiDispatcher::post(&owner, [&] { order.push_back(2); });
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return order.size() == 3; }, 1000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A 5 ms timer runs at least three times. After killTimer no more runs come, the task is deleted
// once and a second kill returns false. A new timer gets a different id.
TEST(Timers, RepeatUntilKilledAndIdsAreDistinct) {
  Counters c;
  unsigned id = UiDispatcher::setTimer(5, new CountingTask(c));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return c.runs >= 3; }, 2000));
  EXPECT_TRUE(UiDispatcher::killTimer(id));
  int runs = c.runs;
  pump(40);
  EXPECT_EQ(c.runs, runs);
  EXPECT_EQ(c.releases, 1);
  EXPECT_FALSE(UiDispatcher::killTimer(id));
  Counters d;
  unsigned id2 = UiDispatcher::setTimer(1000, new CountingTask(d));
  EXPECT_NE(id2, id);
  UiDispatcher::killTimer(id2);
}

// Killing the timer from inside its own run stops it after that single run, and the task is
// deleted only after it returns.
TEST(Timers, TimerKilledByItsOwnTaskIsReleasedAfterItRuns) {
  Counters c;
  unsigned id = 0;
  id = UiDispatcher::setTimer(5, new CountingTask(c, [&] { UiDispatcher::killTimer(id); }));
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return c.releases == 1; }, 2000));
  EXPECT_EQ(c.runs, 1);
}

// A zero interval is refused and the task deleted at once; a null task is refused as well.
TEST(Timers, UiTimerRefusesZeroIntervalAndNoTask) {
  Counters c;
  UiTimer timer;
  EXPECT_FALSE(timer.start(0, new CountingTask(c)));
  EXPECT_EQ(c.releases, 1);  // not stored, released
  EXPECT_FALSE(timer.start(10, nullptr));
  EXPECT_FALSE(timer.active());
  EXPECT_TRUE(timer.start(5, new CountingTask(c)));
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return c.runs >= 1; }, 2000));
  timer.stop();
  EXPECT_FALSE(timer.active());
  timer.stop();  // harmless twice
}

// quit called from another thread makes runMessageLoop return the code it was given.
TEST(MessageLoop, QuitFromAWorkerEndsTheLoop) {
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    UiDispatcher::quit(7);
  });
  EXPECT_EQ(UiDispatcher::runMessageLoop(), 7);
  t.join();
}

// stop ends the thread and deletes the task; afterwards start accepts a new task on the same
// object.
TEST(Worker, RunsItsTaskOnceUntilStopped) {
  Counters c;
  WorkerThread w;
  EXPECT_TRUE(w.start(new CountingTask(c)));
  EXPECT_TRUE(w.stop(2000));
  EXPECT_EQ(c.runs, 1);
  EXPECT_EQ(c.releases, 1);
  EXPECT_FALSE(w.hasThread());
  EXPECT_TRUE(w.start(new CountingTask(c)));  // startable again after stop
  EXPECT_TRUE(w.stop(2000));
  EXPECT_EQ(c.runs, 2);
}

// Once started, the worker refuses a new start until stop, even when the first task has already
// finished; a refused task is not deleted.
TEST(Worker, SecondStartWithoutStopIsRefusedEvenAfterTheTaskEnded) {
  Counters first, second;
  WorkerThread w;
  ASSERT_TRUE(w.start(new CountingTask(first)));
  while (w.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CountingTask* refused = new CountingTask(second);
  EXPECT_FALSE(w.start(refused));
  EXPECT_EQ(second.releases, 0);  // not taken: still the caller's
  delete refused;
  w.stop(1000);
}

// requestStop wakes waitForStop long before its 60 s limit, and the wait returns true.
TEST(Worker, StopRequestWakesAnInterruptibleWait) {
  WorkerThread w;
  std::atomic<bool> sawStop{false};
  Counters c;
  ASSERT_TRUE(w.start(new CountingTask(c, [&] { sawStop = w.waitForStop(60000); })));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto t0 = std::chrono::steady_clock::now();
  w.requestStop();
  EXPECT_TRUE(w.stop(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(sawStop);
}

// A worker that ignores its stop request is abandoned after the time-out; it keeps
// its task, which is released only when run() returns - never under the thread.
TEST(Worker, IgnoredStopAbandonsTheThreadWhichReleasesItsOwnTask) {
  Counters c;
  std::atomic<bool> letGo{false};
  WorkerThread w;
  ASSERT_TRUE(w.start(new CountingTask(c, [&] {
    while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  })));
  w.requestStop();
  // The task ignores the request, so stop gives up after 50 ms and lets go of the thread.
  EXPECT_FALSE(w.stop(50));
  EXPECT_FALSE(w.hasThread());
  EXPECT_TRUE(w.isStopRequested());  // the abandoned task still sees the request
  EXPECT_EQ(c.releases, 0);
  letGo = true;
  for (int i = 0; i < 200 && c.releases == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(c.releases, 1);
  // A new start clears the stop request left over from the abandoned run.
  EXPECT_TRUE(w.start(new CountingTask(c)));
  EXPECT_FALSE(w.isStopRequested());
  w.stop(1000);
}

// MemberFuncRunable calls a member with no argument; MemberFuncRunable1 passes the one argument
// given at construction.
TEST(Worker, MemberFunctionTasks) {
  struct Target {
    int calls = 0;
    bool flag = false;
    void work() { ++calls; }
    void withFlag(bool f) { flag = f; }
  } target;
  WorkerThread a, b;
  a.start(new MemberFuncRunable<Target>(&target, &Target::work));
  a.stop(1000);
  b.start(new MemberFuncRunable1<Target, bool>(&target, &Target::withFlag, true));
  b.stop(1000);
  EXPECT_EQ(target.calls, 1);
  EXPECT_TRUE(target.flag);
}

// A default Event resets itself when a wait succeeds; one built with true stays set until reset is
// called.
TEST(EventObject, AutoAndManualReset) {
  Event autoReset;
  autoReset.set();
  EXPECT_TRUE(autoReset.wait(0));
  EXPECT_FALSE(autoReset.wait(0));
  Event manual(true);
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  manual.reset();
  EXPECT_FALSE(manual.wait(10));
}
