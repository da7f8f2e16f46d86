// Random, truncated and oversized datagrams on the installer's window-message
// endpoint: only well-formed messages of the same user reach the handler, in order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "utility/machine.h"
#include "utility/task.h"
#include "utility/window_ipc.h"

using namespace utility;

namespace {

const wchar_t* kClass = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";

struct Recorder : IWindowIPCHandle {
  long onHandleWindowIPC(unsigned message, long long wParam, long long lParam) override {
    received.push_back({message, wParam, lParam});
    return 0;
  }
  struct Message {
    unsigned message;
    long long wParam, lParam;
    bool operator==(const Message& o) const {
      return message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
  };
  std::vector<Message> received;
};

// A connected datagram socket to the endpoint, non-blocking so that a full receive
// queue never stalls the test thread, which is also the receiving UI thread.
int connectRaw() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = machine::runFolder() + "/" + windowEndpointName(kClass);
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one datagram, pumping the UI loop while the queue is full.
void sendPumping(int fd, const std::string& bytes) {
  for (int tries = 0; tries < 1000; ++tries) {
    if (::send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) return;
    if (errno == EMSGSIZE) return;  // larger than the socket takes at all
    ASSERT_TRUE(errno == EAGAIN || errno == ENOBUFS) << std::strerror(errno);
    UiDispatcher::pumpUntil([] { return false; }, 5);
  }
  FAIL() << "endpoint never drained";
}

}  // namespace

TEST(HostileWindowIPC, RandomAndOversizedDatagramsAreDroppedAndValidOnesStillArriveInOrder) {
  testing_support::TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  WindowIPC sender;
  ASSERT_TRUE(sender.open(kClass));
  int raw = connectRaw();
  ASSERT_GE(raw, 0);

  std::mt19937 random(20261212);
  std::vector<Recorder::Message> expected;
  const std::size_t sizes[] = {0, 1, 11, 12, 19, 20, 21, 23, 24, 25, 31, 32, 33, 64, 100, 4096, 65536, 200000};
  for (int round = 0; round < 300; ++round) {
    std::size_t size = sizes[random() % (sizeof sizes / sizeof sizes[0])];
    std::string junk(size, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    sendPumping(raw, junk);
    if (round % 10 == 0) {
      Recorder::Message m{WM_USER + 1 + static_cast<unsigned>(round), round, -round};
      ASSERT_TRUE(sender.post(m.message, m.wParam, m.lParam));
      expected.push_back(m);
    }
  }
  ::close(raw);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return handler.received.size() >= expected.size(); }, 10000));
  UiDispatcher::pumpUntil([] { return false; }, 200);  // anything late would show now

  // Random bytes of the exact message size may pass as a message (as any same-user
  // post would); everything that is not one of ours must then be a legal message.
  std::vector<Recorder::Message> ours;
  for (const auto& m : handler.received) {
    EXPECT_TRUE(m.message == WM_COPYDATA || m.message > WM_USER) << m.message;
    if (m.message > WM_USER && m.message <= WM_USER + 300 && m.wParam == static_cast<long long>(m.message - WM_USER - 1))
      ours.push_back(m);
  }
  EXPECT_EQ(ours, expected);
}
