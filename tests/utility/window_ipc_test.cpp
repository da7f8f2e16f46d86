#include "utility/window_ipc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string endpointPath(const std::wstring& className) {
  return machine::runFolder() + "/" + windowEndpointName(className);
}

// Writes raw bytes into the endpoint, bypassing WindowIPC.
void writeRaw(const std::wstring& className, const std::string& bytes) {
  int fd = ::open(endpointPath(className).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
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

// Windows keeps up to 10,000 posted messages for a thread that is busy. The full
// installer posts a burst of progress and then its result, and may exit at once.
constexpr int kBurst = 10000;

// Posts kBurst progress messages (wParam = their index) and then 11124; the number
// of posts that failed.
int postBurst(WindowIPC& client) {
  int refused = 0;
  for (int i = 0; i < kBurst; ++i) refused += client.post(11126, i, 0) ? 0 : 1;
  return refused + (client.post(11124, 1603, 0) ? 0 : 1);
}

void expectBurstInOrder(const Recorder& handler) {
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

enum class Sender { ThreadOfThisProcess, ProcessThatExits };

class WindowIPCBurst : public ::testing::TestWithParam<Sender> {};

// The receiving UI thread runs no loop until the sender is done: it is busy for the
// whole burst. No post may fail, and everything arrives in order afterwards.
TEST_P(WindowIPCBurst, ABurstPostedWhileTheReceiverIsBusyArrivesWholeAndInOrder) {
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  WindowIPC client;
  ASSERT_TRUE(client.open(kClass));

  int refused = -1;
  if (GetParam() == Sender::ThreadOfThisProcess) {
    std::thread installer([&] { refused = postBurst(client); });
    installer.join();
  } else {
    pid_t child = ::fork();
    if (child == 0) ::_exit(postBurst(client) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    refused = WEXITSTATUS(status);  // 0 when every post was taken
  }
  EXPECT_EQ(refused, 0);
  ASSERT_TRUE(pumpFor(handler, kBurst + 1, 30000)) << handler.received.size() << " arrived";
  UiDispatcher::pumpUntil([] { return false; }, 50);  // nothing else may arrive
  expectBurstInOrder(handler);
}

INSTANTIATE_TEST_SUITE_P(Senders, WindowIPCBurst,
                         ::testing::Values(Sender::ThreadOfThisProcess, Sender::ProcessThatExits),
                         [](const ::testing::TestParamInfo<Sender>& info) {
                           return info.param == Sender::ThreadOfThisProcess ? "ThreadOfThisProcess"
                                                                            : "ProcessThatExits";
                         });

// A post fails only when the queue is full; the queue takes messages again once the
// receiver has caught up, and the ones it took all arrive.
TEST(WindowIPC, APostFailsOnlyWhenTheQueueIsFullAndTheQueueRecovers) {
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  WindowIPC client;
  ASSERT_TRUE(client.open(kClass));

  constexpr int kLimit = 100000;
  int accepted = 0;
  while (accepted < kLimit && client.post(11126, accepted, 0)) ++accepted;
  EXPECT_GE(accepted, kBurst);
  EXPECT_LT(accepted, kLimit) << "a full queue must refuse";
  ASSERT_TRUE(pumpFor(handler, static_cast<std::size_t>(accepted), 30000)) << handler.received.size();
  int outOfPlace = 0;
  for (int i = 0; i < accepted; ++i) outOfPlace += handler.received[static_cast<std::size_t>(i)].wParam == i ? 0 : 1;
  EXPECT_EQ(outOfPlace, 0);

  EXPECT_TRUE(client.post(11125, 0, 0));
  ASSERT_TRUE(pumpFor(handler, static_cast<std::size_t>(accepted) + 1));
  EXPECT_EQ(handler.received.back().message, 11125u);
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
  // The receiver is gone: a post to it fails (without a signal), its name is
  // removed and nothing answers.
  EXPECT_FALSE(client.post(11125, 0, 0));
  EXPECT_EQ(GetLastError(), WindowIPC::kNoWindowError);
  EXPECT_FALSE(std::filesystem::exists(endpointPath(kClass)));
  EXPECT_FALSE(client.open(kClass));
}

// The holder of the single-instance lock takes the name over from an endpoint that
// is still alive (an instance that is ending): senders that find the endpoint from
// then on reach the new one, and the old one's end does not take the name with it.
TEST(WindowIPC, ATakeOverMovesTheNameToTheNewEndpoint) {
  TestMachine machine;
  Recorder oldHandler, newHandler;
  auto oldEndpoint = std::make_unique<WindowIPC>();
  ASSERT_TRUE(oldEndpoint->create(kClass, &oldHandler));
  WindowIPC earlier;
  ASSERT_TRUE(earlier.open(kClass));

  WindowIPC newEndpoint;
  EXPECT_FALSE(newEndpoint.create(kClass, &newHandler));
  EXPECT_EQ(GetLastError(), 183u);  // ERROR_ALREADY_EXISTS
  ASSERT_TRUE(newEndpoint.create(kClass, &newHandler, WindowIPC::Existing::TakeOver));
  EXPECT_GE(newEndpoint.queueCapacity(), WindowIPC::kQueueCapacity);

  WindowIPC later;
  ASSERT_TRUE(later.open(kClass));
  EXPECT_TRUE(earlier.post(11126, 1, 0));  // found before the take-over: the old endpoint
  EXPECT_TRUE(later.post(11126, 2, 0));
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return !oldHandler.received.empty() && !newHandler.received.empty(); },
                                      3000));
  EXPECT_EQ(oldHandler.received[0].wParam, 1);
  EXPECT_EQ(newHandler.received[0].wParam, 2);

  oldEndpoint.reset();
  EXPECT_TRUE(std::filesystem::exists(endpointPath(kClass)));
  WindowIPC afterwards;
  ASSERT_TRUE(afterwards.open(kClass));
  EXPECT_TRUE(afterwards.post(11123, 0, 0));
  ASSERT_TRUE(pumpFor(newHandler, 2));
  EXPECT_EQ(newHandler.received[1].message, 11123u);
  EXPECT_EQ(oldHandler.received.size(), 1u);
}

// What a run that crashed leaves behind: its pipe, or the socket of an older build.
TEST(WindowIPC, ALeftoverOfACrashedRunIsNotFoundAndIsReplaced) {
  for (bool leftoverPipe : {true, false}) {
    SCOPED_TRACE(leftoverPipe ? "pipe" : "socket");
    TestMachine machine;
    std::string path = endpointPath(kClass);
    if (leftoverPipe) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
      ::close(fd);  // the file stays, nobody listens
    }

    WindowIPC client;
    EXPECT_FALSE(client.open(kClass));
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    Recorder handler;
    WindowIPC receiver;
    ASSERT_TRUE(receiver.create(kClass, &handler));
    ASSERT_TRUE(client.open(kClass));
    EXPECT_TRUE(client.post(11125, 0, 0));
    ASSERT_TRUE(pumpFor(handler, 1));
    EXPECT_EQ(handler.received[0].message, 11125u);
  }
}

// Bytes that are not a whole record (a same-user program writing rubbish, a record
// cut short, one with a wrong check word) are skipped; the records after them arrive.
TEST(WindowIPC, BytesThatAreNotARecordAreSkipped) {
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  std::string wrongCheck = encodeWindowMessage(11124, 1, 0);
  wrongCheck[8] ^= 1;  // wParam changed after the check word was made
  const std::string junk[] = {
      std::string("\x01\x02\x03", 3),
      encodeWindowMessage(11124, 2, 0).substr(0, 10),  // cut short
      wrongCheck,
      encodeWindowMessage(1024, 4, 0),                 // a record, but not delivered
      encodeWindowMessage(73, 5, 0),
      std::string(kWindowMessageRecordSize, '\0'),
      std::string(4096, '\xff'),
  };
  std::vector<long long> expected;
  for (const std::string& bytes : junk) {
    writeRaw(kClass, bytes);
    long long index = static_cast<long long>(expected.size());
    writeRaw(kClass, encodeWindowMessage(11125, index, -index));
    expected.push_back(index);
  }
  ASSERT_TRUE(pumpFor(handler, expected.size()));
  UiDispatcher::pumpUntil([] { return false; }, 50);
  ASSERT_EQ(handler.received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(handler.received[i].message, 11125u);
    EXPECT_EQ(handler.received[i].wParam, expected[i]);
    EXPECT_EQ(handler.received[i].lParam, -expected[i]);
  }
}

// The run folder and the endpoint belong to the user: a process of another user
// finds no endpoint and cannot post.
TEST(WindowIPC, AnotherUserCannotReachTheEndpoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));

  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    if (::open(endpointPath(kClass).c_str(), O_WRONLY | O_NONBLOCK) >= 0) ::_exit(4);
    WindowIPC client;
    if (client.open(kClass)) ::_exit(2);
    ::_exit(client.post(11124, 9, 0) ? 5 : 0);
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
