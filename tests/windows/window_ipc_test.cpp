// Window-message endpoints as message-only windows, under Wine or Windows.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utility/task.h"
#include "utility/window_ipc.h"

using namespace utility;

namespace {

// The installer's class name made unique to this test process: CTest runs test
// processes side by side in one Wine session, where message-only windows are shared.
const std::wstring kClassName =
    L"{2266E930-7040-4A6B-B7C8-E44663785cdd}-test-" + std::to_wstring(GetCurrentProcessId());
const wchar_t* const kClass = kClassName.c_str();

struct Received {
  unsigned message;
  long long wParam;
  long long lParam;
  bool onUiThread;
};

class Recorder : public IWindowIPCHandle {
 public:
  long onHandleWindowIPC(unsigned message, long long wParam, long long lParam) override {
    received.push_back({message, wParam, lParam, UiDispatcher::isUiThread()});
    return 0;
  }
  std::vector<Received> received;
};

class WindowsWindowIPC : public ::testing::Test {
 protected:
  void SetUp() override {
    UiDispatcher::create();
    ASSERT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr), nullptr) << "a window of an earlier test is left";
  }
  void TearDown() override { UiDispatcher::pumpUntil([] { return false; }, 20); }
};

bool pumpFor(Recorder& r, std::size_t count, int maxMs = 10000) {
  return UiDispatcher::pumpUntil([&] { return r.received.size() >= count; }, maxMs);
}

std::wstring peerPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"corvane_windows_peer.exe";
}

// Starts the peer program with arguments; the process handle, or null.
HANDLE startPeer(const std::wstring& arguments) {
  std::wstring command = L"\"" + peerPath() + L"\" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// The thread and process of the message-only window of kClass that FindWindowExW finds.
std::pair<DWORD, DWORD> ownerOfFoundWindow() {
  HWND found = FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr);
  DWORD pid = 0;
  DWORD tid = found != nullptr ? GetWindowThreadProcessId(found, &pid) : 0;
  return {tid, pid};
}

}  // namespace

TEST_F(WindowsWindowIPC, AMessageOnlyWindowOfTheUiThreadGetsUserAndCopyDataMessagesInOrder) {
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  EXPECT_TRUE(receiver.hasWindow());
  HWND found = FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(GetAncestor(found, GA_PARENT), GetDesktopWindow());  // message-only
  EXPECT_FALSE(IsWindowVisible(found));
  EXPECT_EQ(ownerOfFoundWindow(), std::make_pair(GetCurrentThreadId(), GetCurrentProcessId()));

  // Posted straight with the system call from another thread, as a peer would.
  // WM_COPYDATA carries a data block: the system refuses to post it (it is sent), so
  // here it comes through SendMessageW, without a block.
  std::vector<BOOL> posted;
  std::thread([&posted, found] {
    posted.push_back(PostMessageW(found, 1024, 1, 0));  // WM_USER itself: default procedure
    posted.push_back(PostMessageW(found, 1025, 2, 3));
    posted.push_back(PostMessageW(found, WM_NULL, 6, 0));         // default procedure
    posted.push_back(PostMessageW(found, 11123, 0xFFFFFFFFu, -2));  // arrives sign-extended
  }).join();
  EXPECT_EQ(posted, std::vector<BOOL>(4, TRUE));
  SendMessageW(found, WM_COPYDATA, 4, 5);  // this thread's own window: handled right away
  ASSERT_TRUE(pumpFor(handler, 3));
  UiDispatcher::pumpUntil([] { return false; }, 50);  // nothing else may arrive
  ASSERT_EQ(handler.received.size(), 3u);
  const Received expected[] = {{WM_COPYDATA, 4, 5, true}, {1025, 2, 3, true}, {11123, -1, -2, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(handler.received[i].message, expected[i].message) << i;
    EXPECT_EQ(handler.received[i].wParam, expected[i].wParam) << i;
    EXPECT_EQ(handler.received[i].lParam, expected[i].lParam) << i;
    EXPECT_TRUE(handler.received[i].onUiThread) << i;
  }
}

TEST_F(WindowsWindowIPC, AMessageSentBeforeATaskIsPostedIsHandledFirst) {
  std::vector<std::string> order;
  struct Handler : IWindowIPCHandle {
    std::vector<std::string>* order;
    long onHandleWindowIPC(unsigned message, long long, long long) override {
      order->push_back("message " + std::to_string(message));
      return 0;
    }
  } handler;
  handler.order = &order;
  int owner = 0;
  UiDispatcher::post(&owner, [&order] { order.push_back("earlier task"); });
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  std::thread installer([&] {
    WindowIPC client;
    ASSERT_TRUE(client.open(kClass));
    EXPECT_TRUE(client.post(11124, 1603, 0));
    UiDispatcher::post(&owner, [&order] { order.push_back("task"); });
  });
  installer.join();
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return order.size() == 3; }, 10000));
  auto at = [&](const std::string& what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  EXPECT_LT(at("message 11124"), at("task"));
}

// The full installer, a process of its own, posts a burst of progress and then its
// result while the receiving UI thread is busy (it waits for the sender to end without
// pumping). Windows keeps 10,000 posted messages for a thread: the burst and the result
// make exactly that many. None may be refused, and all arrive in order.
TEST_F(WindowsWindowIPC, ABurstFromASecondProcessArrivesWholeAndInOrder) {
  constexpr int kBurst = static_cast<int>(WindowIPC::kQueueCapacity) - 1;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  EXPECT_EQ(receiver.queueCapacity(), WindowIPC::kQueueCapacity);
  HANDLE peer = startPeer(std::wstring(L"post ") + kClass + L" " + std::to_wstring(kBurst));
  ASSERT_NE(peer, nullptr) << GetLastError();
  ASSERT_EQ(WaitForSingleObject(peer, 120000), WAIT_OBJECT_0);
  DWORD refused = 0;
  GetExitCodeProcess(peer, &refused);
  CloseHandle(peer);
  EXPECT_EQ(refused, 0u) << "200: the peer found no window";
  EXPECT_TRUE(handler.received.empty());  // nothing was handled while busy

  ASSERT_TRUE(pumpFor(handler, kBurst + 1, 60000)) << handler.received.size() << " arrived";
  UiDispatcher::pumpUntil([] { return false; }, 50);
  ASSERT_EQ(handler.received.size(), static_cast<std::size_t>(kBurst + 1));
  int outOfPlace = 0;
  for (int i = 0; i < kBurst; ++i) {
    const Received& r = handler.received[static_cast<std::size_t>(i)];
    outOfPlace += r.message == 11126u && r.wParam == i ? 0 : 1;
  }
  EXPECT_EQ(outOfPlace, 0);
  EXPECT_EQ(handler.received.back().message, 11124u);
  EXPECT_EQ(handler.received.back().wParam, 1603);
}

TEST_F(WindowsWindowIPC, OpenFindsOnlyALiveWindow) {
  WindowIPC client;
  EXPECT_FALSE(client.open(kClass));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(client.post(11123, 0, 0));
  EXPECT_EQ(GetLastError(), WindowIPC::kNoWindowError);
  {
    Recorder handler;
    WindowIPC receiver;
    ASSERT_TRUE(receiver.create(kClass, &handler));
    EXPECT_TRUE(client.open(kClass));
    EXPECT_FALSE(client.open(kClass, L"some title"));  // endpoints have no title
    EXPECT_TRUE(client.open(kClass));
    WindowIPC second;
    EXPECT_FALSE(second.create(kClass, &handler));  // one live endpoint per class
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(second.hasWindow());
  }
  // The receiver is gone with its window: a post to it fails.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, kClass, nullptr), nullptr);
  EXPECT_FALSE(client.post(11125, 0, 0));
  EXPECT_EQ(GetLastError(), WindowIPC::kNoWindowError);
  EXPECT_FALSE(client.open(kClass));
}

// On Windows a take-over cannot remove the other window: the new one is found first,
// those who found the old one still reach it, and the end of either leaves the other.
TEST_F(WindowsWindowIPC, ATakeOverMakesTheNewWindowTheOneFound) {
  Recorder oldHandler, newHandler;
  auto oldEndpoint = std::make_unique<WindowIPC>();
  ASSERT_TRUE(oldEndpoint->create(kClass, &oldHandler));
  WindowIPC earlier;
  ASSERT_TRUE(earlier.open(kClass));

  WindowIPC newEndpoint;
  EXPECT_FALSE(newEndpoint.create(kClass, &newHandler));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(newEndpoint.create(kClass, &newHandler, WindowIPC::Existing::TakeOver));

  WindowIPC later;
  ASSERT_TRUE(later.open(kClass));
  EXPECT_TRUE(earlier.post(11126, 1, 0));
  EXPECT_TRUE(later.post(11126, 2, 0));
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return !oldHandler.received.empty() && !newHandler.received.empty(); },
                                      10000));
  EXPECT_EQ(oldHandler.received[0].wParam, 1);
  EXPECT_EQ(newHandler.received[0].wParam, 2);

  oldEndpoint.reset();
  WindowIPC afterwards;
  ASSERT_TRUE(afterwards.open(kClass));
  EXPECT_TRUE(afterwards.post(11123, 0, 0));
  ASSERT_TRUE(pumpFor(newHandler, 2));
  EXPECT_EQ(newHandler.received[1].message, 11123u);
  EXPECT_EQ(oldHandler.received.size(), 1u);
}

// A post to a full queue fails with ERROR_NOT_ENOUGH_QUOTA; the queue takes messages
// again once the receiver caught up. Wine keeps any number of messages.
TEST_F(WindowsWindowIPC, APostToAFullQueueFailsAndTheQueueRecovers) {
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  WindowIPC client;
  ASSERT_TRUE(client.open(kClass));
  constexpr int kLimit = 30000;
  int accepted = 0;
  while (accepted < kLimit && client.post(11126, accepted, 0)) ++accepted;
  DWORD error = GetLastError();
  if (accepted == kLimit) {
    pumpFor(handler, kLimit, 60000);
    GTEST_SKIP() << "this system's message queue took " << kLimit << " messages without refusing one";
  }
  EXPECT_EQ(error, static_cast<DWORD>(WindowIPC::kQueueFullError));
  EXPECT_GE(accepted + 1, static_cast<int>(WindowIPC::kQueueCapacity) - 10);
  ASSERT_TRUE(pumpFor(handler, static_cast<std::size_t>(accepted), 60000));
  EXPECT_TRUE(client.post(11125, 0, 0));
  ASSERT_TRUE(pumpFor(handler, static_cast<std::size_t>(accepted) + 1));
  EXPECT_EQ(handler.received.back().message, 11125u);
}
