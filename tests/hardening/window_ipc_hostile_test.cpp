// Random, truncated and oversized writes into the installer's window-message
// endpoint: the well-formed messages between them still reach the handler, in order,
// and nothing that is not a legal message does.
#include <gtest/gtest.h>
#include <fcntl.h>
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
#include "utility/wintypes.h"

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

// The endpoint's pipe opened for writing, non-blocking so that a full queue never
// stalls the test thread, which is also the receiving UI thread.
int openRaw() {
  std::string path = machine::runFolder() + "/" + windowEndpointName(kClass);
  return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// Writes all the bytes, pumping the UI loop while the queue is full.
void writePumping(int fd, const std::string& bytes) {
  std::size_t done = 0;
  for (int tries = 0; tries < 10000 && done < bytes.size(); ++tries) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
    UiDispatcher::pumpUntil([] { return false; }, 5);
  }
  ASSERT_EQ(done, bytes.size()) << "endpoint never drained";
}

}  // namespace

TEST(HostileWindowIPC, RandomAndOversizedWritesAreSkippedAndValidMessagesStillArriveInOrder) {
  testing_support::TestMachine machine;
  Recorder handler;
  WindowIPC receiver;
  ASSERT_TRUE(receiver.create(kClass, &handler));
  WindowIPC sender;
  ASSERT_TRUE(sender.open(kClass));
  int raw = openRaw();
  ASSERT_GE(raw, 0);

  std::mt19937 random(20261212);
  std::vector<Recorder::Message> expected;
  const std::size_t sizes[] = {0, 1, 11, 12, 19, 20, 21, 23, 24, 25, 31, 32, 33, 64, 100, 4096, 65536, 200000};
  for (int round = 0; round < 300; ++round) {
    std::size_t size = sizes[random() % (sizeof sizes / sizeof sizes[0])];
    std::string junk(size, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    writePumping(raw, junk);
    if (round % 10 == 0) {
      Recorder::Message m{WM_USER + 1 + static_cast<unsigned>(round), round, -round};
      // The rubbish may have filled the queue: a post is refused until it drains.
      bool posted = sender.post(m.message, m.wParam, m.lParam);
      for (int tries = 0; !posted && tries < 1000; ++tries) {
        ASSERT_EQ(GetLastError(), WindowIPC::kQueueFullError);
        UiDispatcher::pumpUntil([] { return false; }, 5);
        posted = sender.post(m.message, m.wParam, m.lParam);
      }
      ASSERT_TRUE(posted);
      expected.push_back(m);
    }
  }
  ::close(raw);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return handler.received.size() >= expected.size(); }, 10000));
  UiDispatcher::pumpUntil([] { return false; }, 200);  // anything late would show now

  // Random bytes pass as a message only by the rarest chance (a marker and a check
  // word); anything that is not one of ours must then still be a legal message.
  std::vector<Recorder::Message> ours;
  for (const auto& m : handler.received) {
    EXPECT_TRUE(m.message == WM_COPYDATA || m.message > WM_USER) << m.message;
    if (m.message > WM_USER && m.message <= WM_USER + 300 && m.wParam == static_cast<long long>(m.message - WM_USER - 1))
      ours.push_back(m);
  }
  EXPECT_EQ(ours, expected);
}
