#include "utility/window_ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/test_machine.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/wintypes.h"

using namespace utility;
using testing_support::TestMachine;

namespace {

const wchar_t* kClass = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";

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

bool pumpFor(Recorder& r, std::size_t count, int maxMs = 3000) {
  return UiDispatcher::pumpUntil([&] { return r.received.size() >= count; }, maxMs);
}

// Sends raw bytes to the endpoint, bypassing WindowIPC.
void sendRaw(const std::wstring& className, const void* bytes, std::size_t size) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = machine::runFolder() + "/" + windowEndpointName(className);
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::send(fd, bytes, size, 0), static_cast<ssize_t>(size));
  ::close(fd);
}

}  // namespace

TEST(WindowIPC, DeliversUserAndCopyDataMessagesOnTheUiThreadInOrder) {
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));

  std::thread sender([] {
    WindowIPC client;
    ASSERT_TRUE(client.open(kClass));
    for (unsigned m : {1024u, 1025u, 73u, 74u, 11126u, 11124u, 11125u, 0u}) {
      long long w = m == 11124u ? -1 : (m == 11126u ? 55 : 0);
      EXPECT_TRUE(client.post(m, w, 7));
    }
  });
  sender.join();
  ASSERT_TRUE(pumpFor(handler, 5));
  UiDispatcher::pumpUntil([] { return false; }, 50);  // nothing else may arrive

  ASSERT_EQ(handler.received.size(), 5u);
  unsigned expected[] = {1025, 74, 11126, 11124, 11125};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(handler.received[i].message, expected[i]);
    EXPECT_EQ(handler.received[i].lParam, 7);
    EXPECT_TRUE(handler.received[i].onUiThread);
  }
  EXPECT_EQ(handler.received[2].wParam, 55);
  EXPECT_EQ(handler.received[3].wParam, -1);  // a signed error code survives the trip
}

// The full installer posts its last message and exits; the install worker then posts
// the "installer ended" task. The message must be handled first, as both would sit in
// one Windows message queue in that order.
TEST(WindowIPC, AMessageSentBeforeATaskIsPostedIsHandledFirst) {
  TestMachine machine;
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
  // A task already waiting when the endpoint opens (its idle source comes first).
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
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return order.size() == 3; }, 3000));
  auto at = [&](const std::string& what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  EXPECT_LT(at("message 11124"), at("task"));
}

TEST(WindowIPC, OpenFindsOnlyALiveEndpoint) {
  TestMachine machine;
  WindowIPC client;
  EXPECT_FALSE(client.open(kClass));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(client.post(11123, 0, 0));

  {
    Recorder handler;
    WindowIPC receiver;
    ASSERT_TRUE(receiver.create(kClass, &handler));
    EXPECT_TRUE(client.open(kClass));
    EXPECT_FALSE(client.open(kClass, L"some title"));  // endpoints have no title
    EXPECT_TRUE(client.open(L"", L""));               // any endpoint
    WindowIPC second;
    EXPECT_FALSE(second.create(kClass, &handler));    // one live endpoint per class
  }
  // The receiver is gone: its socket is removed and nothing answers.
  EXPECT_FALSE(std::filesystem::exists(machine::runFolder() + "/" + windowEndpointName(kClass)));
  EXPECT_FALSE(client.open(kClass));
}

TEST(WindowIPC, ALeftoverSocketOfACrashedRunIsNotFoundAndIsReplaced) {
  TestMachine machine;
  std::string path = machine::runFolder() + "/" + windowEndpointName(kClass);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);  // the file stays, nobody listens

  WindowIPC client;
  EXPECT_FALSE(client.open(kClass));
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  ASSERT_TRUE(client.open(kClass));
  EXPECT_TRUE(client.post(11125, 0, 0));
  ASSERT_TRUE(pumpFor(handler, 1));
  EXPECT_EQ(handler.received[0].message, 11125u);
}

TEST(WindowIPC, MalformedDatagramsAreRefused) {
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  std::uint32_t shortOne[2] = {11124, 1};
  std::uint32_t longOne[4] = {11124, 2, 0, 0};
  std::uint32_t good[3] = {11125, 3, 0};
  sendRaw(kClass, shortOne, sizeof(shortOne));
  sendRaw(kClass, longOne, sizeof(longOne));
  sendRaw(kClass, "", 0);
  sendRaw(kClass, good, sizeof(good));
  ASSERT_TRUE(pumpFor(handler, 1));
  UiDispatcher::pumpUntil([] { return false; }, 50);
  ASSERT_EQ(handler.received.size(), 1u);
  EXPECT_EQ(handler.received[0].message, 11125u);
  EXPECT_EQ(handler.received[0].wParam, 3);
}

TEST(WindowIPC, DatagramsFromAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));

  pid_t child = ::fork();
  if (child == 0) {
    WindowIPC client;
    if (!client.open(kClass)) ::_exit(2);  // connected while still root
    if (::setuid(65534) != 0) ::_exit(3);
    ::_exit(client.post(11124, 9, 0) ? 0 : 4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  WindowIPC same;
  ASSERT_TRUE(same.open(kClass));
  ASSERT_TRUE(same.post(11125, 0, 0));
  ASSERT_TRUE(pumpFor(handler, 1));
  UiDispatcher::pumpUntil([] { return false; }, 50);
  ASSERT_EQ(handler.received.size(), 1u);
  EXPECT_EQ(handler.received[0].message, 11125u);
}

TEST(WindowIPC, WorksUnderAMachineRootWithALongPath) {
  std::string deep = testing_support::makeTempDir("corvane-long-") + "/" + std::string(90, 'm');
  std::filesystem::create_directories(deep);
  const char* previous = std::getenv("CORVANE_MACHINE");
  std::string saved = previous ? previous : "";
  ::setenv("CORVANE_MACHINE", deep.c_str(), 1);
  machine::reload();
  {
    Recorder handler;
    WindowIPC receiver;
    ASSERT_GT((machine::runFolder() + "/" + windowEndpointName(kClass)).size(), sizeof(sockaddr_un::sun_path));
    ASSERT_TRUE(receiver.create(kClass, &handler));
    WindowIPC client;
    ASSERT_TRUE(client.open(kClass));
    EXPECT_TRUE(client.post(11126, 40, 0));
    EXPECT_TRUE(pumpFor(handler, 1));
  }
  if (previous) ::setenv("CORVANE_MACHINE", saved.c_str(), 1);
  else ::unsetenv("CORVANE_MACHINE");
  machine::reload();
  testing_support::removeTree(std::filesystem::path(deep).parent_path().string());
}

TEST(WindowIPC, ClassNamesStayInsideTheRunFolder) {
  EXPECT_EQ(windowEndpointName(L"../x/y"), "_._x_y.wnd");
  EXPECT_EQ(windowEndpointName(kClass), "{2266E930-7040-4A6B-B7C8-E44663785cdd}.wnd");
}
