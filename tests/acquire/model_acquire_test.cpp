// The model's acquisition operations end to end against the local services: the
// configuration worker started by init fills the model, and the install click
// downloads the installer and reports through the model's callbacks.
#include <gtest/gtest.h>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/reporter.h"
#include "tools/services/installer_signing.h"
#include "utility/ufile.h"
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
  std::string installer = services.signInstaller(services::wrapProgramInPe(testing_support::makeBody(2 * 1024 * 1024)));
  ASSERT_FALSE(installer.empty());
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
  EXPECT_TRUE(machine.readFile(path) == installer);
  EXPECT_EQ(model.getBrowserDownloadUrl(), services.wurl("/dl/i.exe"));

  model.stopInstallerDownload();
  model.stopRemoteConfig();
  model.clear();  // the shutdown path: also joins the configuration worker
  model.onDownloadProgress = nullptr;
  model.onDownloadSuccess = nullptr;
  model.onDownloadFail = nullptr;
  model.onCampaignAssets = nullptr;
  CvReporter::instance().shutdown(1000);
  utility::machine::setModulePathForTest(L"");
}

// The user clicks install before the catalogue has answered: the built-in URL is
// used, and the catalogue arrives while (or after) the installer downloads. The
// file downloaded keeps its name: it is the file the install worker is given and
// the file the teardown deletes.
TEST(ModelAcquireTest, LateCatalogueKeepsTheDownloadedInstallersName) {
  TestMachine machine;
  LocalServices services;
  ASSERT_TRUE(services.ok());
  std::string installer = services.signInstaller(services::wrapProgramInPe(testing_support::makeBody(1536 * 1024)));
  ASSERT_FALSE(installer.empty());
  QrDownloaderModel& model = QrDownloaderModel::instance();
  model.resetLaunchStateForTest();
  model.resetInstallStateForTest();
  RemoteConfig& config = model.remoteConfig();
  config.resetForTest();
  config.setRetryTimingForTest(20, 0);
  model.installerDownload().resetForTest();  // an earlier test's teardown stopped it
  model.setInstallPath(L"C:\\late\\");
  std::wstring builtIn = ConfigImp::instance().getDefaultInstallerUrl();
  std::string builtInPath(builtIn.begin() + static_cast<long>(builtIn.find(L'/', 8)), builtIn.end());
  services.put(builtInPath, installer);
  services.put("/cv/duzudidov", R"({"mnq9":{"url":")" + services.url("/dl/late.exe") + R"(","ver":"9.9"}})");

  int successes = 0, failures = 0;
  model.onDownloadSuccess = [&] { ++successes; };
  model.onDownloadFail = [&] { ++failures; };
  model.onDownloadProgress = nullptr;
  model.startDownloadPlayerEx();
  ASSERT_TRUE(UiDispatcher::pumpUntil([&] { return successes + failures > 0; }, 20000));
  ASSERT_EQ(successes, 1);
  EXPECT_EQ(services.server().requestCount(builtInPath), 1);
  std::wstring downloaded = model.installerDownload().installerFilePath();
  EXPECT_NE(downloaded, L"C:\\late\\zeruzu_.exe");  // never a name without a version
  EXPECT_TRUE(machine.readFile(downloaded) == installer);

  config.threadGetPlayerUrl();  // the catalogue answers now
  EXPECT_EQ(model.playerVersion(), L"9.9");
  EXPECT_EQ(model.installerDownload().installerFilePath(), downloaded);

  // A failed installation: the teardown deletes the file that was downloaded.
  model.setDeletePackageByExist();
  model.clear();
  EXPECT_FALSE(utility::ufile::fileExists(downloaded));
  model.onDownloadSuccess = nullptr;
  model.onDownloadFail = nullptr;
  model.resetInstallStateForTest();
}

}  // namespace
