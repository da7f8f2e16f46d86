// The model's install, teardown and single-instance operations end to end.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "install/teardown.h"
#include "install_test_support.h"
#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/task.h"

using namespace install_test;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// Needs a trailing backslash, since file names are appended straight onto it.
const std::wstring kInstallPath = L"C:\\tessaro\\Corvane9\\";

// The model is a process-wide singleton, so SetUp resets its install state and TearDown clears the
// callbacks. This stops it from calling into a destroyed fixture or carrying state into the next
// test.
class ModelInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigImp::instance().setEdition(3);
    model.resetInstallStateForTest();
    model.setInstallPath(kInstallPath);
    CatalogueValues values;
    values.playerVersion = L"9.0.1";
    model.remoteConfig().setCatalogue(values);
    model.onInstallError = [this](int code) { error = code; };
    // Records the state at the moment the end is reported, since the state can change after the
    // callback returns.
    model.onInstallEnded = [this](bool ok) {
      ended = ok;
      stateWhenEnded = model.installState();
    };
  }
  void TearDown() override {
    model.onInstallError = nullptr;
    model.onInstallEnded = nullptr;
    model.resetInstallStateForTest();
  }
  std::wstring installer() const { return ConfigImp::instance().getInstallerFilePath(kInstallPath, L"9.0.1"); }
  bool installerExists() const { return std::filesystem::exists(machine.host(installer())); }

  TestMachine machine;
  LogRecorder log;
  QrDownloaderModel& model = QrDownloaderModel::instance();
  int error = 0;
  bool ended = false;
  int stateWhenEnded = -1;
};

}  // namespace

// installPlayer sets state 2 at once, and a good run ends with state 3. A second call starts no
// new installer, and clear keeps the installer file because the run did not fail.
TEST_F(ModelInstallTest, AGoodRunEndsInStateThreeAndClearKeepsTheInstaller) {
  placeStandin(machine, installer());
  model.installPlayer();
  EXPECT_EQ(model.installState(), 2);
  EXPECT_TRUE(model.installStarted());
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return ended || error != 0; }, 20000));
  EXPECT_TRUE(ended);
  EXPECT_EQ(stateWhenEnded, 3);
  // No campaign: the default settings leave data.ini alone.
  EXPECT_TRUE(std::filesystem::is_directory(machine.host(kInstallPath + L"data\\")));
  EXPECT_FALSE(std::filesystem::exists(machine.host(kInstallPath + L"data\\data.ini")));

  model.installPlayer();  // the full installer runs once per program run
  utility::UiDispatcher::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(readRuns(machine.host(kInstallPath)).size(), 1u);

  model.clear();
  EXPECT_FALSE(log.containsPrefix(L"need delete file:"));
  EXPECT_TRUE(log.contains(L"clear end"));
  EXPECT_TRUE(installerExists());
}

// A file that is not a program makes the run fail with -1 while the state stays at 2, and marks
// the package for deletion. The first clear logs need, delete, delete end and clear end in that
// order and removes the file. The second clear logs the need again but deletes nothing.
TEST_F(ModelInstallTest, ClearAfterAFailedInstallationDeletesTheInstallerAndIsHarmlessTwice) {
  machine.writeFile(installer(), "this is not a program");
  model.installPlayer();
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return error != 0; }, 20000));
  EXPECT_EQ(error, -1);
  EXPECT_EQ(model.installState(), 2);  // a bad run leaves it at 2
  EXPECT_TRUE(model.deletePackage());
  EXPECT_TRUE(log.contains(L"delete package"));

  model.clear();
  std::wstring need = L"need delete file:" + installer();
  int first = log.indexOf(need);
  ASSERT_GE(first, 0);
  int del = log.indexOf(L"delete file", first);
  int end = log.indexOf(L"delete file end", del);
  int clearEnd = log.indexOf(L"clear end", end);
  EXPECT_GT(del, first);
  EXPECT_GT(end, del);
  EXPECT_GT(clearEnd, end);
  EXPECT_FALSE(installerExists());

  model.clear();
  EXPECT_EQ(log.count(need), 2);
  EXPECT_EQ(log.count(L"delete file"), 1);
  EXPECT_EQ(log.count(L"clear end"), 2);
}

// The package is marked for deletion though no installer file exists. A task posted under the
// model's owner key before clear must never run afterwards.
TEST_F(ModelInstallTest, ANotificationStillQueuedAtClearIsDropped) {
  model.setDeletePackageByExist();
  bool ran = false;
  utility::UiDispatcher::post(model.ownerKey(), [&] { ran = true; });
  model.clear();
  utility::UiDispatcher::pumpUntil([] { return false; }, 50);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(log.contains(L"need delete file:" + installer()));
  EXPECT_FALSE(log.contains(L"delete file"));  // nothing there to delete
}

// Once popupExistPwnd returns false, the model holds the single-instance mutex. A second attempt
// then fails to get a handle and sends message 11123 with wParam 0 to the endpoint. After clear
// the mutex is free and the second attempt gets it.
TEST_F(ModelInstallTest, ASecondInstanceBringsTheFirstForwardUntilClearReleasesTheMutex) {
  MessageRecorder messages;
  utility::WindowIPC endpoint;
  ASSERT_TRUE(endpoint.create(kInstanceId, &messages));

  EXPECT_FALSE(model.popupExistPwnd());
  EXPECT_TRUE(log.contains(L"CCmdLine::popupExistPwnd not exist"));

  utility::usystem::MutexHandle second;
  EXPECT_TRUE(popupExistingInstance(second));  // what a second copy does
  EXPECT_FALSE(second.valid());
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !messages.messages.empty(); }, 3000));
  EXPECT_EQ(messages.messages[0].id, 11123u);
  EXPECT_EQ(messages.messages[0].wParam, 0);
  EXPECT_TRUE(log.contains(L"QrDownloaderModel::popupExistPwnd exist"));

  model.clear();
  EXPECT_FALSE(popupExistingInstance(second));  // free again
  EXPECT_TRUE(second.valid());
}

TEST_F(ModelInstallTest, AWorkerAbandonedByClearNotifiesNobodyLater) {
  placeStandin(machine, installer());
  ::setenv("CORVANE_STANDIN", "result=hang;progress=0", 1);
  model.installerRun().setInstallWaitForTest(1500);
  model.installPlayer();
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !readRuns(machine.host(kInstallPath)).empty(); }, 5000));
  model.clear();  // the install worker does not end within 1000 ms and is left behind
  utility::UiDispatcher::pumpUntil([] { return false; }, 2500);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(log.contains(L"install player timeout"));  // the worker did finish its wait

  ::unsetenv("CORVANE_STANDIN");
  model.installerRun().setInstallWaitForTest(InstallerRun::kInstallWaitMs);
  for (const auto& r : readRuns(machine.host(kInstallPath))) ::kill(r.pid, SIGKILL);
}
