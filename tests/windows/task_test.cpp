// The UI-thread dispatcher on the Win32 message queue, under Wine or Windows.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utility/task.h"

using namespace utility;

namespace {

struct Counters {
  std::atomic<int> runs{0};
  // runs counts run() calls and releases counts destructions, so a task that was dropped shows as
  // released but never run.
  std::atomic<int> releases{0};
};

// The body runs after the count, so it sees runs already raised: on the third run it reads 3.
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

class WindowsDispatcher : public ::testing::Test {
 protected:
  // The test program's main thread is the UI thread.
  void SetUp() override { UiDispatcher::create(); }
  // A predicate that never holds makes this a 20 ms pump that handles whatever is still queued.
  void TearDown() override {
    // Nothing may be left for the next test.
    UiDispatcher::pumpUntil([] { return false; }, 20);
  }
};

// A window of this thread that swallows what is posted to it, to fill the queue.
HWND makeSink() {
  // The class is registered once per process, since each test may ask for a sink.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"CorvaneTestSink";
    RegisterClassW(&cls);
    registered = true;
  }
  // A message-only window whose procedure is DefWindowProcW, so WM_USER + 1 posts are taken off
  // the queue and ignored.
  return CreateWindowExW(0, L"CorvaneTestSink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

TEST_F(WindowsDispatcher, IsAMessageOnlyWindowOfTheUiThread) {
  EXPECT_TRUE(UiDispatcher::isUiThread());
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"CorvaneUiDispatcher", nullptr);
  ASSERT_NE(window, nullptr);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  // A message-only window hangs under the message parent, not under the desktop.
  EXPECT_NE(GetAncestor(window, GA_PARENT), GetDesktopWindow());
  EXPECT_FALSE(IsWindowVisible(window));
  bool onUi = false;
  // Joined before onUi is read, so the worker's write is complete.
  std::thread([&] { onUi = UiDispatcher::isUiThread(); }).join();
  EXPECT_FALSE(onUi);
}

TEST_F(WindowsDispatcher, TasksFromWorkersRunOnTheUiThreadInPostingOrder) {
  constexpr int kWorkers = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kWorkers);
  std::atomic<int> offUi{0};
  // Only the addresses serve, as one owner key per worker.
  int owners[kWorkers] = {};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        UiDispatcher::post(&owners[w], [&, w, i] {
          if (GetCurrentThreadId() != GetWindowThreadProcessId(
                  FindWindowExW(HWND_MESSAGE, nullptr, L"CorvaneUiDispatcher", nullptr), nullptr))
            ++offUi;
          seen[w].push_back(i);
        });
    });
  }
  for (auto& t : workers) t.join();
  // Tasks run only while this thread pumps, so all 2000 run here after the workers have finished
  // posting.
  ASSERT_TRUE(UiDispatcher::pumpUntil(
      [&] {
        for (auto& s : seen)
          if (s.size() != kEach) return false;
        return true;
      },
      20000));
  EXPECT_EQ(offUi, 0);
  for (int w = 0; w < kWorkers; ++w)
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
}

TEST_F(WindowsDispatcher, CancelDropsTheOwnersPendingTasksAndLaterPostsRun) {
  Counters dropped, other, after;
  int owner = 0, otherOwner = 0;
  // The worker is joined first, so all four tasks are queued when cancel runs.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) UiDispatcher::post(&owner, new CountingTask(dropped));
    UiDispatcher::post(&otherOwner, new CountingTask(other));
  }).join();
  UiDispatcher::cancel(&owner);
  UiDispatcher::post(&owner, new CountingTask(after));  // a new object at the old address
  // Waiting on after's release covers its run too, since a task is released only after running.
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return after.releases == 1; }, 5000));
  EXPECT_EQ(dropped.runs, 0);
  EXPECT_EQ(dropped.releases, 3);
  EXPECT_EQ(other.runs, 1);
  EXPECT_EQ(after.runs, 1);
}

TEST_F(WindowsDispatcher, TimerRepeatsAndIsKilledFromItsOwnTask) {
  Counters c;
  unsigned id = 0;
  // id is captured by reference and set before any tick, because ticks only run while this thread
  // pumps.
  id = UiDispatcher::setTimer(10, new CountingTask(c, [&] {
    if (c.runs == 3) {
      EXPECT_TRUE(UiDispatcher::killTimer(id));
    }
  }));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return c.releases == 1; }, 10000));
  EXPECT_EQ(c.runs, 3);
  // The window timer is gone too: no WM_TIMER for it any more.
  UiDispatcher::pumpUntil([] { return false; }, 60);
  EXPECT_EQ(c.runs, 3);
  EXPECT_FALSE(UiDispatcher::killTimer(id));
  MSG msg;
  // PM_NOREMOVE only looks: no WM_TIMER of any timer is left queued.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));

  Counters u;
  UiTimer timer;
  ASSERT_TRUE(timer.start(10, new CountingTask(u)));
  EXPECT_NE(timer.id(), id);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return u.runs >= 2; }, 10000));
  timer.stop();
  EXPECT_EQ(u.releases, 1);
}

TEST_F(WindowsDispatcher, LoopEndsOnQuitFromAWorkerOrFromATask) {
  std::thread worker([] { UiDispatcher::quit(7); });
  EXPECT_EQ(UiDispatcher::runMessageLoop(), 7);
  worker.join();

  Counters c;
  UiDispatcher::postGlobal(new CountingTask(c, [] { UiDispatcher::quit(3); }));
  EXPECT_EQ(UiDispatcher::runMessageLoop(), 3);
  EXPECT_EQ(c.runs, 1);
}

TEST_F(WindowsDispatcher, PumpLeavesAQuitForTheLoop) {
  // The quit is posted before the task and before pumping.
  UiDispatcher::quit(5);
  Counters c;
  UiDispatcher::postGlobal(new CountingTask(c));
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return c.runs == 1; }, 5000));
  // pumpUntil ran the task but left the quit, so the loop still ends with 5.
  EXPECT_EQ(UiDispatcher::runMessageLoop(), 5);
}

// Windows keeps at most 10,000 posted messages per thread. Tasks posted while a peer
// has filled the UI thread's queue are not lost: they run, in order, once it drains.
TEST_F(WindowsDispatcher, TasksPostedWhileTheQueueIsFullStillRunInOrder) {
  HWND sink = makeSink();
  ASSERT_NE(sink, nullptr);
  int posted = 0;
  DWORD error = 0;
  // Posts until the system refuses one; 20,000 bounds the loop where no limit applies.
  for (; posted < 20000; ++posted) {
    if (!PostMessageW(sink, WM_USER + 1, 0, 0)) {
      error = GetLastError();
      break;
    }
  }
  if (posted == 20000) {
    DestroyWindow(sink);
    UiDispatcher::pumpUntil([] { return false; }, 200);
    GTEST_SKIP() << "this system's message queue took 20,000 messages without refusing one";
  }
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  std::vector<int> order;
  int owner = 0;
  std::thread([&] {
    for (int i = 0; i < 100; ++i) UiDispatcher::post(&owner, [&order, i] { order.push_back(i); });
  }).join();
  // The quit from a worker meets the same full queue.
  std::thread([] { UiDispatcher::quit(9); }).join();
  // 60,000 ms leaves time for the sink's messages ahead of the tasks to drain.
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return order.size() == 100; }, 60000)) << order.size();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(UiDispatcher::runMessageLoop(), 9);  // the quit met a full queue too
  DestroyWindow(sink);
}
