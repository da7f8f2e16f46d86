/*
 * Tests RemoteConfig's catalogue and campaign fetching against local services, through a fixture
 * whose Host callbacks read and write plain fields. Each test stubs responses with services.put,
 * calls threadGetPlayerUrl or getPackageByOpenID directly on the test thread, then checks the
 * parsed values, the records appended through the host, the delivered asset paths and the log
 * lines. The remote_config parser functions are also called alone for edge cases and for deeply
 * nested input. The download-start tests set short retry timing and pump the UiDispatcher so the
 * fallback timer can fire.
 */
#include "acquire/remote_config.h"

#include <gtest/gtest.h>

#include "acquire/config_imp.h"
#include "support/local_services.h"
#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/task.h"
#include "utility/ufile.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// Holds the three arguments of one campaignAssets call, so a test can check the background, icon
// and name of each delivery separately.
struct Assets {
  std::wstring bg, icon, name;
};

class RemoteConfigTest : public ::testing::Test {
 protected:
  // The Host callbacks only touch fixture fields, so a test sets openId or package before a call
  // and inspects apps, assets, downloads and installState after it.
  void SetUp() override {
    ASSERT_TRUE(services.ok());
    RemoteConfig::Host host;
    host.openId = [this] { return openId; };
    host.package = [this] { return package; };
    host.setPackage = [this](const std::wstring& p) { package = p; };
    host.apps = [this] { return apps; };
    host.appendApp = [this](const AppRecord& r) { apps.push_back(r); };
    host.campaignAssets = [this](const std::wstring& bg, const std::wstring& icon, const std::wstring& name) {
      assets.push_back({bg, icon, name});
    };
    // Records config.playerUrl() at the moment the download starts, which shows which URL the
    // fallback timer had put in place by then.
    host.startDownload = [this] {
      ++downloads;
      urlAtDownload = config.playerUrl();
    };
    host.setInstallState = [this](int s) { installState = s; };
    config.setHost(host);
  }
  // ConfigImp is a singleton that outlives each fixture, so the edition and language changed by
  // some tests are set back to 3 and "cn" here.
  void TearDown() override {
    ConfigImp::instance().setEdition(3);
    ConfigImp::instance().setLanguageCode(L"cn");
  }

  // Declared before config, so the machine and services are constructed before it and destroyed
  // after it.
  TestMachine machine;
  LocalServices services;
  RemoteConfig config;
  std::wstring openId, package;
  AppList apps;
  std::vector<Assets> assets;
  int downloads = 0;
  int installState = 0;
  std::wstring urlAtDownload;
};

// With only "url" given, the spare URL copies it and the version falls back to digits. The
// installer path then joins that version, for example "D:\x" becomes "D:\x\zeruzu_<digits>.exe"
// with the separator added.
TEST_F(RemoteConfigTest, SectionWithOnlyUrlGetsSpareAndTickVersion) {
  services.put("/cv/duzudidov", R"({"mnq9":{"url":"https://h/a.exe"}})");
  config.threadGetPlayerUrl();
  CatalogueValues v = config.catalogue();
  EXPECT_EQ(v.playerUrl, L"https://h/a.exe");
  EXPECT_EQ(v.playerUrlSpare, L"https://h/a.exe");
  EXPECT_TRUE(utility::isAllDigits(v.playerVersion));
  EXPECT_EQ(ConfigImp::instance().getInstallerFilePath(L"D:\\x", v.playerVersion),
            L"D:\\x\\zeruzu_" + v.playerVersion + L".exe");
  EXPECT_TRUE(config.workerFinished());
}

// At the default edition the "mnq9" section is active, while the same parse also fills catalogue32
// from "mnq5".
TEST_F(RemoteConfigTest, EditionSectionAndThe32BitValues) {
  std::string catalogue = R"({"mnq5":{"url":"u5","url_spare":"s5","ver":"5.0","vershow":"V5"},
                              "mnq9":{"url":"u9","url_spare":"s9","ver":9,"vershow":"V9"}})";
  services.put("/cv/duzudidov", catalogue);
  config.threadGetPlayerUrl();
  CatalogueValues v = config.catalogue();
  EXPECT_EQ(v.playerUrl, L"u9");
  EXPECT_EQ(v.playerUrlSpare, L"s9");
  EXPECT_TRUE(utility::isAllDigits(v.playerVersion));  // "ver" not a string: tick count
  EXPECT_EQ(config.catalogue32().playerVersionShow, L"V5");
  // Switching to the 32-bit values replaces the active URL with the "mnq5" one.
  config.useEdition32Values();
  EXPECT_EQ(config.playerUrl(), L"u5");

  // With edition 4 a new RemoteConfig, which has no host, reads "mnq5" as its main section, and
  // the string "ver" "5.0" is kept as given.
  ConfigImp::instance().setEdition(4);
  RemoteConfig fresh;
  fresh.threadGetPlayerUrl();
  v = fresh.catalogue();
  EXPECT_EQ(v.playerUrl, L"u5");
  EXPECT_EQ(v.playerUrlSpare, L"s5");
  EXPECT_EQ(v.playerVersion, L"5.0");
  EXPECT_EQ(v.playerVersionShow, L"V5");
}

// The body is not JSON, so "error 2" is logged and both URLs stay empty instead of falling back to
// a default.
TEST_F(RemoteConfigTest, UnreachableOrInvalidCatalogueLeavesUrlsEmpty) {
  services.put("/cv/duzudidov", "<html>not json</html>");
  LogRecorder log;
  config.threadGetPlayerUrl();
  EXPECT_TRUE(log.contains(L"error 2"));
  EXPECT_EQ(config.playerUrl(), L"");
  EXPECT_EQ(config.playerUrlSpare(), L"");
}

// One 500 fault makes the first client fail with "error 1". The second attempt succeeds, so
// exactly two requests reach the catalogue path.
TEST_F(RemoteConfigTest, FirstClientFailingFallsBackToCurl) {
  services.put("/cv/duzudidov", R"({"mnq9":{"url":"u9"}})");
  services::Fault fault;
  fault.status = 500;
  fault.body = "busy";
  fault.times = 1;
  services.server().addFault(fault);
  LogRecorder log;
  config.threadGetPlayerUrl();
  EXPECT_TRUE(log.contains(L"error 1"));
  EXPECT_EQ(config.playerUrl(), L"u9");
  EXPECT_EQ(services.server().requestCount("/cv/duzudidov"), 2);
}

// The file C:\duzudidov on the test machine is parsed instead, and no request with the "/cv/"
// prefix is made.
TEST_F(RemoteConfigTest, LocalCatalogueFileOverridesTheNetwork) {
  machine.writeFile(L"C:\\duzudidov", R"({"mnq9":{"url":"local"}})");
  config.threadGetPlayerUrl();
  EXPECT_EQ(config.playerUrl(), L"local");
  EXPECT_EQ(services.server().requestCount("/cv/"), 0);
}

// Openids of length 4, and the empty one, skip the fetch. Lengths 3 and 5 fetch.
TEST_F(RemoteConfigTest, OpenIdLengthDecidesWhetherTheCampaignIsFetched) {
  struct Case {
    std::wstring openid;
    bool fetched;
  } cases[] = {{L"1234", false}, {L"", false}, {L"123", true}, {L"12345", true}};
  for (const Case& c : cases) {
    // Clearing the requests on each pass makes the count belong to this case only, and leaves the
    // final requests().at(0) belonging to the "12345" case.
    services.server().clearRequests();
    openId = c.openid;
    package = L"com.a.b";
    config.getPackageByOpenID();
    EXPECT_EQ(services.server().requestCount("/mnq/properties") > 0, c.fetched) << utility::wideToUtf8(c.openid);
  }
  auto request = services.server().requests().at(0);
  EXPECT_EQ(request.params["openid"], "12345");
  EXPECT_EQ(request.params["packageName"], "com.a.b");
}

// Maps a full "data" object into an AppRecord, the host package and the CampaignSettings. The
// numeric gameid 5567 becomes the text "5567", and the numeric xapk 1 becomes true.
TEST_F(RemoteConfigTest, FormatDataFillsRecordPackageAndSettings) {
  services.put("/mnq/properties/100234.json", R"({"data":{
      "packageName":"com.example.game","installFileName":"Game","installApkUrl":"https://h/g.apk",
      "playerLoadingBgV":"v.png","playerLoadingBgH":"h.png","startupTitle":"T",
      "desktopGameIco":"ico.ico","desktopGamePng":"icon.png","desktopGameName":"Short",
      "generateIcon":2,"installBg":"","desktopWallpaper":"wall.jpg",
      "resolution":"1280x720","gameid":5567,"cleanmodel":1,"blockAds":0,"xapk":1}})");
  openId = L"100234";
  LogRecorder log;
  config.getPackageByOpenID();
  ASSERT_EQ(apps.size(), 1u);
  const AppRecord& r = apps[0];
  EXPECT_EQ(r.package, L"com.example.game");
  EXPECT_EQ(r.name, L"Game");
  EXPECT_EQ(r.apkUrl, L"https://h/g.apk");
  EXPECT_FALSE(r.fromAppStore);
  EXPECT_EQ(r.resolution, L"1280x720");
  EXPECT_EQ(r.gameId, L"5567");
  EXPECT_TRUE(r.xapk);
  EXPECT_EQ(package, L"com.example.game");
  CampaignSettings s = config.campaignSettings();
  EXPECT_EQ(s.runApp, L"com.example.game");
  EXPECT_EQ(s.loadingImageV, L"v.png");
  EXPECT_EQ(s.loadingImageH, L"h.png");
  EXPECT_EQ(s.startupTitle, L"T");
  EXPECT_EQ(s.shortcutIconUrl, L"ico.ico");
  EXPECT_EQ(s.desktopIconUrl, L"icon.png");
  EXPECT_EQ(s.shortcutName, L"Short");
  EXPECT_EQ(s.generateIcon, 2);
  EXPECT_EQ(s.wallpaperUrl, L"wall.jpg");
  EXPECT_TRUE(s.cleanModel);
  EXPECT_TRUE(s.adSupport);
  // The log text is matched exactly as the code writes it.
  EXPECT_TRUE(log.contains(L"ad suport 1"));
  EXPECT_TRUE(log.contains(L"package is com.example.game"));
}

// Records carrying only a packageName are marked fromAppStore and named "app". An empty
// packageName yields no record, and each malformed shape logs its own line.
TEST_F(RemoteConfigTest, FormatDataEdgeCases) {
  struct Case {
    const char* text;
    std::size_t records;
    bool adSupport;
    const wchar_t* logged;
  } cases[] = {
      {R"({"data":{"packageName":"p.q.r"}})", 1, false, L"ad suport 0"},            // no blockAds: false
      {R"({"data":{"packageName":"p.q.r","blockAds":1}})", 1, false, L"ad suport 0"},
      {R"({"data":{"packageName":"p.q.r","blockAds":"0"}})", 1, false, L"ad suport 0"},
      {R"({"data":{"packageName":"","installApkUrl":"u"}})", 0, false, L"ad suport 0"},
      {R"({"data":[1]})", 0, false, L"data is not object"},
      {R"({"other":1})", 0, false, L"no data"},
      {R"([1,2])", 0, false, L"not object"},
  };
  for (const Case& c : cases) {
    AppList list;
    CampaignSettings settings;
    // adSupport starts true so each case shows what parsing sets. A missing blockAds, 1 and the
    // string "0" all leave it false; only the numeric 0 in the full test gives true.
    settings.adSupport = true;
    std::wstring pkg;
    LogRecorder log;
    remote_config::parseCampaignData(c.text, list, settings, pkg);
    EXPECT_EQ(list.size(), c.records) << c.text;
    EXPECT_TRUE(log.contains(c.logged)) << c.text;
    if (c.records == 1) {
      EXPECT_TRUE(list[0].fromAppStore);
      EXPECT_EQ(list[0].name, L"app");
      EXPECT_EQ(settings.adSupport, c.adSupport) << c.text;
    }
  }
}

// Each document nests 200000 levels deep. Every parser must reject it and return, leaving apps
// empty. parseLauncherSettings has no result to check, so this only shows that it returns.
TEST(RemoteConfigParsers, DeeplyNestedDocumentsAreRejectedWithoutRecursion) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string deepObject = "{\"data\":" + std::string(200000, '[');
  CatalogueValues values, alt32;
  EXPECT_TRUE(!remote_config::parseCatalogue(deep, L"mnq9", false, values, alt32));
  AppList apps;
  CampaignSettings settings;
  std::wstring package;
  EXPECT_FALSE(remote_config::parseCampaignData(deepObject, apps, settings, package));
  EXPECT_FALSE(remote_config::parseCampaignResult(deep, apps));
  remote_config::parseLauncherSettings(deepObject, settings);
  EXPECT_TRUE(apps.empty());
}

// With the language code "en", the campaign comes from the openidconfig ".data" path in the
// "result" format. The entry holding only a gamename is dropped, leaving two records.
TEST_F(RemoteConfigTest, FormatResultFillsRecordsAndLauncherKeys) {
  ConfigImp::instance().setLanguageCode(L"en");
  services.put("/player_files/openidconfig/55555.data", R"({
      "result":[{"app_download_url":"a.apk","app_package_name":"p.a","gamename":"A","game_slt_url":"pic",
                 "resolution":"720","gameid":"9","xapk":"1","from_appstore":"0"},
                {"gamename":"nothing else"},
                {"gameid":"10","xapk":1}],
      "launch_h":"h","launch_V":"v","title":"T","runapp":"p.a","qqlink":"qq","shortcutname":"S",
      "shortcuturl":"su","heapsize":"512","ad":2,"cleanmodel":0,"runappstore":1,"root":true})");
  openId = L"55555";
  config.getPackageByOpenID();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].apkUrl, L"a.apk");
  EXPECT_EQ(apps[0].package, L"p.a");
  EXPECT_EQ(apps[0].name, L"A");
  EXPECT_EQ(apps[0].pictureUrl, L"pic");
  EXPECT_TRUE(apps[0].xapk);
  EXPECT_FALSE(apps[0].fromAppStore);
  EXPECT_EQ(apps[1].gameId, L"10");
  // In this format xapk is true only for the text "1", and the numeric 1 gives false.
  EXPECT_FALSE(apps[1].xapk);  // not the text "1"
  EXPECT_EQ(apps[1].name, L"app");
  CampaignSettings s = config.campaignSettings();
  EXPECT_EQ(s.loadingImageH, L"h");
  EXPECT_EQ(s.loadingImageV, L"v");
  EXPECT_EQ(s.qqLink, L"qq");
  EXPECT_EQ(s.heapSize, L"512");
  // "ad" 2 gives adSupport true, and "cleanmodel" 0 gives false.
  EXPECT_TRUE(s.adSupport);
  EXPECT_FALSE(s.cleanModel);
  EXPECT_TRUE(s.runAppStore);
  EXPECT_TRUE(s.root);
}

// The first fetch delivers nothing because the folder is missing. Once the folder exists, the
// stale file is overwritten with the 6000 downloaded bytes and its path is delivered with an empty
// icon.
TEST_F(RemoteConfigTest, BackgroundImageIsDeliveredWhenItsFolderExists) {
  std::string image = testing_support::makeBody(6000);
  services.put("/img/bg.jpg", image);
  services.put("/mnq/properties/77777.json",
               R"({"data":{"packageName":"p","installBg":")" + services.url("/img/bg.jpg") + R"("}})");
  openId = L"77777";
  std::wstring folder = utility::ufile::getAppDataDir() + L"\\rizozorizava\\";
  config.getPackageByOpenID();
  EXPECT_TRUE(assets.empty());  // the folder is not created here

  utility::ufile::makeDir(folder);
  machine.writeFile(folder + L"77777_bg.jpg", "stale");
  config.getPackageByOpenID();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].bg, folder + L"77777_bg.jpg");
  EXPECT_EQ(assets[0].icon, L"");
  EXPECT_EQ(machine.readFile(assets[0].bg), image);
}

// The missing background is skipped and the 5121-byte icon is delivered with the game name.
TEST_F(RemoteConfigTest, IconIsTriedWhenTheBackgroundFailsAndSmallCurlCopiesAreRejected) {
  std::wstring folder = utility::ufile::getAppDataDir() + L"\\rizozorizava\\";
  utility::ufile::makeDir(folder);
  services.put("/img/icon.png", testing_support::makeBody(5121));
  services.put("/mnq/properties/88888.json",
               R"({"data":{"packageName":"p","installBg":")" + services.url("/img/missing.jpg") +
                   R"(","desktopGamePng":")" + services.url("/img/icon.png") + R"(","desktopGameName":"Game"}})");
  openId = L"88888";
  config.getPackageByOpenID();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].bg, L"");
  EXPECT_EQ(assets[0].icon, folder + L"88888_icon.png");
  EXPECT_EQ(assets[0].name, L"Game");

  // Both routes answer an error page: the curl copy (small) is not accepted.
  assets.clear();
  // Every "/img/" request now answers 404 with a 300-byte body. Neither route yields an accepted
  // file, so nothing is delivered.
  services::Fault fault;
  fault.pathPrefix = "/img/";
  fault.status = 404;
  fault.body = std::string(300, 'x');
  services.server().addFault(fault);
  config.getPackageByOpenID();
  EXPECT_TRUE(assets.empty());
}

// When a URL is already known, one click sets install state 1 and starts exactly one download at
// once.
TEST_F(RemoteConfigTest, StartWithUrlStartsTheDownloadAtOnce) {
  CatalogueValues v;
  v.playerUrl = L"u";
  config.setCatalogue(v);
  config.startDownloadPlayerEx();
  EXPECT_EQ(installState, 1);
  EXPECT_EQ(downloads, 1);
}

// Without a URL, the first click sets state 1 and logs, but does not download.
TEST_F(RemoteConfigTest, WithoutUrlTheBuiltInUrlIsUsedAtTheSecondTick) {
  config.setRetryTimingForTest(20, 10);
  LogRecorder log;
  config.startDownloadPlayerEx();
  config.startDownloadPlayerEx();  // a second click waits on the same timer
  EXPECT_EQ(installState, 1);
  EXPECT_EQ(downloads, 0);
  EXPECT_TRUE(log.contains(L"start downloader. bug getting player url"));
  // When the timer fires, the built-in URL becomes both the URL and the spare URL, and the
  // download starts once.
  utility::UiDispatcher::pumpUntil([&] { return downloads > 0; }, 2000);
  ASSERT_EQ(downloads, 1);
  EXPECT_EQ(urlAtDownload, ConfigImp::instance().getDefaultInstallerUrl());
  EXPECT_EQ(config.playerUrlSpare(), urlAtDownload);
  // Pumping with a predicate that is never true just runs the timers for 100 ms, so a second
  // download would show up here.
  utility::UiDispatcher::pumpUntil([] { return false; }, 100);
  EXPECT_EQ(downloads, 1);  // the timer stopped
  EXPECT_EQ(config.getBrowserDownloadUrl(), urlAtDownload);
}

}  // namespace
