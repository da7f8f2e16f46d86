// The installer's window-message endpoint as its peers meet it: an instance started
// while the previous one is still ending, and a full installer that posts a burst of
// progress messages and then its failure while the installer is busy.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/qr_downloader_impl.h"
#include "ui/message_box.h"
#include "app/qr_downloader_model.h"
#include "install/teardown.h"
#include "window_fixture.h"

using uitest::WindowTest;

namespace {

class WindowMessagesTest : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    second.reset();
    first.reset();
  }

  // Posts 11123, as a third start of the program does; false when no endpoint answers.
  static bool postBringToFront() {
    utility::WindowIPC client;
    return client.open(kInstanceId) && client.post(11123, 0, 0);
  }

  std::unique_ptr<QrDownloaderImpl> first = std::make_unique<QrDownloaderImpl>();
  std::unique_ptr<QrDownloaderImpl> second;
};

}  // namespace

// Closing the window releases the single-instance lock at once, while the process
// lives on through its shutdown (1 to 6 s). An installer started in that gap holds
// the lock and must hold the endpoint too: it hears a later start of the program.
TEST_F(WindowMessagesTest, AnInstanceStartedWhileThePreviousOneEndsHoldsTheEndpoint) {
  ASSERT_TRUE(first->entrance());
  first->mainFrameForTest()->Close();  // the user closes the first installer's window
  ASSERT_TRUE(pumpUntil([&] { return first->mainFrameForTest() == nullptr; }));
  EXPECT_TRUE(log.contains(L"window-message endpoint closed before the instance mutex"));

  second = std::make_unique<QrDownloaderImpl>();
  ASSERT_TRUE(second->entrance()) << "the lock was released with the window";
  EXPECT_FALSE(log.contains(L"cannot open the window-message endpoint"));
  QrDownloaderMainFrame* frame = second->mainFrameForTest();
  ASSERT_NE(frame, nullptr);

  // A third start while the first process still ends, and another after it has gone.
  for (bool firstStillEnding : {true, false}) {
    SCOPED_TRACE(firstStillEnding ? "first still ending" : "first gone");
    if (!firstStillEnding) first.reset();
    frame->Minimize();
    ASSERT_TRUE(frame->IsMinimized());
    ASSERT_TRUE(postBringToFront());
    EXPECT_TRUE(pumpUntil([&] { return !frame->IsMinimized(); })) << "the new instance did not hear 11123";
  }
}

// A program that keeps the endpoint without holding the lock (one that does not close
// it with the lock, stopped while it ends): the instance with the lock takes it over.
TEST_F(WindowMessagesTest, TheInstanceWithTheLockTakesOverAnEndpointThatWasKept) {
  struct Counter : utility::IWindowIPCHandle {
    long onHandleWindowIPC(unsigned, long long, long long) override { return ++count; }
    int count = 0;
  } previous;
  auto kept = std::make_unique<utility::WindowIPC>();
  ASSERT_TRUE(kept->create(kInstanceId, &previous));

  ASSERT_TRUE(first->entrance());
  EXPECT_TRUE(log.contains(L"the window-message endpoint is held by an ending instance, taking it over"));
  EXPECT_TRUE(log.contains(L"window-message endpoint taken over"));
  QrDownloaderMainFrame* frame = first->mainFrameForTest();
  for (bool keptStillThere : {true, false}) {
    SCOPED_TRACE(keptStillThere ? "the other endpoint still there" : "the other endpoint gone");
    if (!keptStillThere) kept.reset();
    frame->Minimize();
    ASSERT_TRUE(postBringToFront());
    EXPECT_TRUE(pumpUntil([&] { return !frame->IsMinimized(); })) << "the instance with the lock did not hear 11123";
  }
  EXPECT_EQ(previous.count, 0);
}

// The full installer posts 10,000 progress messages and then its failure while the
// installer's UI thread is busy: no post fails, every message is handled in order,
// and the failure shows the help box and marks the installer for deletion.
TEST_F(WindowMessagesTest, ABurstOfProgressThenAFailureWhileTheInstallerIsBusyShowsTheHelpBox) {
  constexpr int kBurst = 10000;
  ASSERT_TRUE(first->entrance());
  int refused = -1;
  // The UI thread runs nothing until the full installer has posted everything.
  std::thread installer([&] {
    utility::WindowIPC client;
    if (!client.open(kInstanceId)) return;
    refused = 0;
    for (int i = 0; i < kBurst; ++i) refused += client.post(11126, i, 0) ? 0 : 1;
    refused += client.post(11124, 1603, 0) ? 0 : 1;
  });
  installer.join();
  EXPECT_EQ(refused, 0);

  const wchar_t kHelpText[] = L"安装失败，请点击“查看帮助”按顺序处理";
  ASSERT_TRUE(pumpUntil([&] { return boxWith(kHelpText) != nullptr; }, 60000)) << "no help box";
  EXPECT_EQ(log.count(L"onHandleWindowIPC, msg = 11126"), kBurst);
  int progressIndex = log.indexOf(L"install progress: 0");
  int lastProgressIndex = log.indexOf(L"install progress: " + std::to_wstring(kBurst - 1));
  int errorIndex = log.indexOf(L"install error 1603");
  EXPECT_GE(progressIndex, 0);
  EXPECT_GT(lastProgressIndex, progressIndex);
  EXPECT_GT(errorIndex, lastProgressIndex);
  EXPECT_TRUE(first->mainFrameForTest()->stopped());
  EXPECT_TRUE(QrDownloaderModel::instance().deletePackage());
}
