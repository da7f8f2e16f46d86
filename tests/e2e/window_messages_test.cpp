// End-to-end scenarios of the installer's window messages: a full installer that
// posts a burst of progress messages and then its failure while the installer is
// stopped, and an installer started while the previous one is still ending.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/e2e_support.h"
#include "install/teardown.h"
#include "utility/usystem.h"
#include "utility/window_ipc.h"

using e2e::Program;
using e2e::Scenario;
using e2e::Window;
using e2e::kLaunchName;
using e2e::kMainWidth;
using e2e::kBoxWidth;

namespace {


}  // namespace

// The full installer posts 2 progress messages, a burst of 10,000 more and then 11124
// while the installer process is stopped (SIGSTOP): the messages wait for it, none is
// refused, and once it runs again the failure shows the help box, is reported, and
// the downloaded installer is deleted at exit.
TEST(EndToEndWindowMessages, ABurstAndAFailurePostedWhileTheInstallerIsStoppedReachIt) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  s.serveInstaller("result=fail\ncode=1603\nburst=10000\nstart_after=go\n");

  Program program = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(program)) << s.log();
  // The full installer has started and waits for the go-ahead: stop the installer first.
  ASSERT_TRUE(e2e::waitFor([&] { return !s.standinRuns(Scenario::kInstallFolder).empty(); }, e2e::kFlowMs))
      << s.log();
  program.signal(SIGSTOP);
  s.machine().writeFile(std::wstring(Scenario::kInstallFolder) + L"go", "");
  ASSERT_TRUE(e2e::waitFor([&] { return !s.standinPosts(Scenario::kInstallFolder).empty(); }, e2e::kFlowMs))
      << "the full installer did not finish posting";
  e2e::StandinPosts posts = s.standinPosts(Scenario::kInstallFolder).front();
  EXPECT_EQ(posts.posted, 2 + 10000 + 1);
  EXPECT_EQ(posts.refused, 0);
  ASSERT_TRUE(program.running()) << "the installer must still be there (stopped)";
  program.signal(SIGCONT);

  Window box;
  ASSERT_TRUE(s.waitWindow(program, kBoxWidth, box, e2e::kFlowMs)) << s.log();
  EXPECT_TRUE(e2e::waitFor([&] { return s.hasEvent("downloader_install_fail"); }, e2e::kStartMs));
  EXPECT_TRUE(s.exists(Scenario::kInstallerFile));

  s.clickBoxButton(box, 0, 1);  // "view_help": opens the help page and closes the window
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();
  EXPECT_EQ(s.openedUrls().size(), 1u);
  EXPECT_FALSE(s.exists(Scenario::kInstallerFile)) << "the failed installer is deleted at exit";
  std::string reasons;
  for (const auto& e : s.events())
    if (e.key == "downloader_install_fail") reasons += e.failureReason + " ";
  EXPECT_EQ(reasons, "errorcode_1603 ");
  EXPECT_FALSE(s.hasEvent("complete_install"));
}

// Closing releases the single-instance lock at once; the process ends seconds later.
// The first installer is held (SIGSTOP) just after it released the lock, a second one
// starts and takes the lock, then the first ends: a third start must bring the second
// forward, so the second holds the endpoint.
TEST(EndToEndWindowMessages, AnInstallerStartedWhileTheClosedOneEndsHearsALaterStart) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  Program first = s.launch(kLaunchName);
  Window main;
  ASSERT_TRUE(s.waitWindow(first, kMainWidth, main)) << s.log();
  ASSERT_TRUE(s.waitLog("has net?")) << s.log();

  first.signal(SIGTERM);  // ends the message loop like closing the window
  ASSERT_TRUE(e2e::waitFor([] { return utility::usystem::createMutex(kInstanceId, false, true).valid(); },
                           e2e::kFlowMs))
      << "the first installer never released its lock";
  first.signal(SIGSTOP);

  Program second = s.launch(kLaunchName, "", true);
  Window secondMain;
  ASSERT_TRUE(s.waitWindow(second, kMainWidth, secondMain)) << s.log();
  ASSERT_TRUE(e2e::waitFor([] { return utility::WindowIPC().open(kInstanceId); }, e2e::kStartMs)) << s.log();
  first.signal(SIGCONT);
  ASSERT_TRUE(first.waitExit(e2e::kFlowMs));

  Program third = s.launch(kLaunchName, "", true);
  ASSERT_TRUE(third.waitExit(e2e::kFlowMs)) << s.log();
  EXPECT_TRUE(s.waitLog("onHandleWindowIPC, msg = 11123")) << s.log();
  EXPECT_FALSE(s.logHas("cannot open the window-message endpoint")) << s.log();
  EXPECT_TRUE(second.running());

  second.signal(SIGTERM);
  ASSERT_TRUE(second.waitExit(e2e::kFlowMs));
}
