// The model's acquisition operations end to end against the local services: the
// configuration worker started by init fills the model, and the install click
// downloads the installer and reports through the model's callbacks.
#include <gtest/gtest.h>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/reporter.h"
#include "utility/machine.h"
#include "utility/task.h"

using testing_support::LocalServices;
using testing_support::TestMachine;
using utility::UiDispatcher;

namespace {

TEST(ModelAcquireTest, ConfigurationThenInstallerDownloadThroughTheModel) {
  TestMachine machine;
  LocalServices services;
  ASSERT_TRUE(services.ok());
  std::string installer = testing_support::makeBody(2 * 1024 * 1024);
  services.put("/dl/i.exe", installer);
  services.put("/cv/duzudidov",
               R"({"mnq9":{"url":")" + services.url("/dl/i.exe") + R"(","ver":"9.9","vershow":"9.9 beta"}})");
  services.put("/mnq/properties/100234.json",
               R"({"data":{"packageName":"com.campaign.game","installApkUrl":"https://h/g.apk","blockAds":0}})");

  QrDownloaderModel& model = QrDownloaderModel::instance();
  model.resetLaunchStateForTest();
  utility::machine::setModulePathForTest(L"C:\\corvane9_com.example.game_100234_5567_1.exe");
  std::vector<std::wstring> assets;
  model.onCampaignAssets = [&](const std::wstring& bg, const std::wstring&, const std::wstring&) {
    assets.push_back(bg);
  };
  model.init(nullptr);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return model.remoteConfig().workerFinished(); }, 20000));

  EXPECT_EQ(model.playerUrl(), services.wurl("/dl/i.exe"));
  EXPECT_EQ(model.playerUrlSpare(), services.wurl("/dl/i.exe"));
  EXPECT_EQ(model.playerVersion(), L"9.9");
  EXPECT_EQ(model.playerVersionShow(), L"9.9 beta");
  EXPECT_EQ(model.package(), L"com.campaign.game");
  ASSERT_EQ(model.apps().size(), 1u);
  EXPECT_EQ(model.apps()[0].apkUrl, L"https://h/g.apk");
  EXPECT_TRUE(model.campaignSettings().adSupport);
  EXPECT_TRUE(assets.empty());  // no installation background configured

  int successes = 0, failures = 0;
  std::vector<int> percents;
  model.onDownloadSuccess = [&] { ++successes; };
  model.onDownloadFail = [&] { ++failures; };
  model.onDownloadProgress = [&](int percent, int, int) { percents.push_back(percent); };
  model.startDownloadPlayerEx();
  EXPECT_EQ(model.installState(), 1);
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return successes + failures > 0; }, 20000));
  EXPECT_EQ(successes, 1);
  std::wstring path = ConfigImp::instance().getInstallerFilePath(model.installPath(), L"9.9");
  EXPECT_EQ(machine.readFile(path), installer);
  EXPECT_EQ(model.getBrowserDownloadUrl(), services.wurl("/dl/i.exe"));

  model.stopInstallerDownload();
  model.stopRemoteConfig();
  model.clear();  // the shutdown path: also joins the configuration worker
  CvReporter::instance().shutdown(1000);
  utility::machine::setModulePathForTest(L"");
}

}  // namespace
