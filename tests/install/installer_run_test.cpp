#include "install/installer_run.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <set>

#include "acquire/config_imp.h"
#include "install/teardown.h"
#include "install_test_support.h"
#include "support/local_services.h"
#include "support/test_machine.h"
#include "telemetry/events.h"
#include "telemetry/reporter.h"
#include "tools/standin/standin.h"
#include "utility/http_downloader.h"
#include "tools/services/telemetry_collection.h"
#include "utility/codec.h"
#include "utility/ini_file.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/registry.h"
#include "utility/task.h"
#include "utility/ufile.h"

using namespace install_test;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// The trailing backslash matters: file names are appended straight onto it, and buildParameters
// has to double it inside the quoted -path value.
const std::wstring kInstallPath = L"C:\\tessaro\\Corvane9\\";
// Only the address of this constant is used, as the job's owner key; its value is never read here.
const char kOwner = 0;

// Runs a job on a worker thread and pumps the UI thread until a notification arrives.
struct RunOutcome {
  // Set by either callback, and the condition runJob pumps on, so the wait ends on the first error
  // or success.
  bool ended = false;
  int error = 0;  // the code of onError, 0 when none
  bool succeeded = false;
  // Set through markDeletePackage, which the run calls on the failures tested here (missing
  // installer, time-out) and not on a good run.
  bool deleteMarked = false;
};

class InstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigImp::instance().setEdition(3);
    // The endpoint registers under kInstanceId and stores every window message it receives in
    // messages; the test stops here if the id cannot be taken.
    ASSERT_TRUE(ipc.create(kInstanceId, &messages));
  }
  void TearDown() override {
    ::unsetenv("CORVANE_STANDIN");
    for (const auto& r : readRuns(machine.host(kInstallPath)))
      if (r.program.rfind("zeruzu", 0) == 0) ::kill(r.pid, SIGKILL);  // a hanging installer of the test
  }

  std::wstring installerFile() const { return ConfigImp::instance().getInstallerFilePath(kInstallPath, L"9.0.1"); }

  // The outcome lives in a shared_ptr because the callbacks hold their own copies of it; they stay
  // valid even if the worker is still alive after stop gives up. The pump waits up to 20000 ms,
  // and both callbacks check that they were delivered on the UI thread.
  RunOutcome runJob(InstallerRunJob job) {
    auto outcome = std::make_shared<RunOutcome>();
    job.ownerKey = &kOwner;
    job.markDeletePackage = [outcome] { outcome->deleteMarked = true; };  // read after the worker ends
    job.onError = [outcome](int code) {
      EXPECT_TRUE(utility::UiDispatcher::isUiThread());
      outcome->error = code;
      outcome->ended = true;
    };
    job.onSucceeded = [outcome] {
      EXPECT_TRUE(utility::UiDispatcher::isUiThread());
      outcome->succeeded = true;
      outcome->ended = true;
    };
    utility::WorkerThread worker;
    // The job is copied into the task, so the worker uses its own copy with the callbacks set
    // above.
    worker.start(utility::makeTask([this, job] { run.run(job); }));
    EXPECT_TRUE(utility::UiDispatcher::pumpUntil([&] { return outcome->ended; }, 20000));
    // Waits up to 5000 ms for the worker to finish after the notification.
    worker.stop(5000);
    // Let late window messages arrive.
    utility::UiDispatcher::pumpUntil([] { return false; }, 100);
    return *outcome;
  }

  // The default job: a fixed open id, kInstallPath, and the installer path this edition derives
  // for version 9.0.1.
  InstallerRunJob job() {
    InstallerRunJob j;
    j.openId = L"100234";
    j.installPath = kInstallPath;
    j.installerFile = installerFile();
    return j;
  }

  TestMachine machine;
  LogRecorder log;
  // Declared before ipc, so it is destroyed after the endpoint that writes into it.
  MessageRecorder messages;
  utility::WindowIPC ipc;
  InstallerRun run;
};

}  // namespace

TEST(InstallerParameters, CarryOpenIdAndTheQuotedFolder) {
  // The folder's last backslash is doubled so that it does not escape the closing quote.
  EXPECT_EQ(InstallerRun::buildParameters(L"100234", L"D:\\tessaro\\Corvane9\\"),
            L"-silence -downloader -openid=100234 -path=\"D:\\tessaro\\Corvane9\\\\\"");
  // An empty open id still produces the -openid= switch, so the number and order of arguments stay
  // fixed.
  EXPECT_EQ(InstallerRun::buildParameters(L"", L"D:\\x\\"), L"-silence -downloader -openid= -path=\"D:\\x\\\\\"");
}

// Each case must come back from the platform's command-line splitting as exactly five arguments
// holding the original values. This covers blanks, embedded quotes, trailing backslashes, a tab,
// and an open id that carries its own -path= text.
TEST(InstallerParameters, SplitBackIntoTheValuesGiven) {
  struct Case {
    std::wstring openId, folder;
  } cases[] = {
      {L"100234", L"D:\\tessaro\\Corvane9\\"},
      {L"", L"D:\\x\\"},
      {L"a b", L"D:\\my emu\\"},
      {L"x\"y", L"D:\\q\"uote\\"},
      {L"tail\\", L"D:\\a\\\\b\\\\"},
      {L"\"\\\" -path=C:\\evil\\", L"D:\\e\tmu\\"},
  };
  for (const Case& c : cases) {
    // The quoted program name stands in as the first argument, as it does on a real command line.
    std::vector<std::wstring> args =
        utility::process::splitCommandLine(L"\"setup.exe\" " + InstallerRun::buildParameters(c.openId, c.folder));
    EXPECT_EQ(args, (std::vector<std::wstring>{L"setup.exe", L"-silence", L"-downloader", L"-openid=" + c.openId,
                                               L"-path=" + c.folder}))
        << utility::wideToUtf8(c.openId) << " " << utility::wideToUtf8(c.folder);
  }
}

TEST_F(InstallerRunTest, TheStandInInstallerRunsReportsOverIpcAndThePostInstallStepsFollow) {
  placeStandin(machine, installerFile());
  RunOutcome outcome = runJob(job());

  ASSERT_TRUE(outcome.succeeded);
  EXPECT_FALSE(outcome.deleteMarked);
  // readRuns collects the run records found under the install folder's host path; exactly one
  // means the installer was started once.
  auto runs = readRuns(machine.host(kInstallPath));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].commandLine, "\"" + utility::wideToUtf8(installerFile()) +
                                     "\" -silence -downloader -openid=100234 -path=\"C:\\tessaro\\Corvane9\\\\\"");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-silence", "-downloader", "-openid=100234",
                                                    "-path=C:\\tessaro\\Corvane9\\"}));

  // Progress, then success, each on the UI thread in the order sent.
  ASSERT_EQ(messages.messages.size(), 4u);
  // Only the first of the three equal messages has its wParam checked, against 25.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(messages.messages[i].id, 11126u);
  EXPECT_EQ(messages.messages[0].wParam, 25);
  EXPECT_EQ(messages.messages[3].id, 11125u);
  for (const auto& m : messages.messages) EXPECT_TRUE(m.onUiThread);

  // What the full installer leaves behind.
  for (const wchar_t* name : {L"qrhost.exe", L"qrmulti.exe", L"qrmultiex.exe", L"bugreport.exe", L"qrconsole.exe"})
    EXPECT_TRUE(std::filesystem::exists(machine.host(kInstallPath + name))) << utility::wideToUtf8(name);
  // The post-install step records the install folder and version under the current user's registry
  // key.
  std::wstring value;
  ASSERT_TRUE(utility::reg::readString(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", L"InstallDir",
                                       value));
  EXPECT_EQ(value, kInstallPath);
  ASSERT_TRUE(
      utility::reg::readString(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", L"Version", value));
  EXPECT_EQ(value, L"9.0.1");
  EXPECT_TRUE(std::filesystem::exists(machine.host(utility::machine::desktopDir() + L"\\Corvane模拟器9.lnk")));

  EXPECT_TRUE(std::filesystem::is_directory(machine.host(kInstallPath + L"data\\")));
  EXPECT_TRUE(log.contains(L"install player complete"));
  EXPECT_TRUE(log.contains(L"start save config"));
  EXPECT_TRUE(log.contains(L"install player param: -silence -downloader -openid=100234 -path=\"C:\\tessaro\\Corvane9\\\\\""));
}

// The open id holds a blank, a quote and a trailing backslash, and the folder has a blank; both
// must reach the installer unchanged, and the registry must get the new folder.
TEST_F(InstallerRunTest, TheFullInstallerGetsAHostileOpenIdAndAFolderWithABlankWhole) {
  placeStandin(machine, installerFile());
  InstallerRunJob j = job();
  j.openId = L"10 02\"34\\";
  j.installPath = L"C:\\my emu\\";
  RunOutcome outcome = runJob(j);
  ASSERT_TRUE(outcome.succeeded);
  // Run records are read under the job's own folder, not kInstallPath.
  auto runs = readRuns(machine.host(j.installPath));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-silence", "-downloader", "-openid=10 02\"34\\",
                                                    "-path=C:\\my emu\\"}));
  std::wstring value;
  ASSERT_TRUE(utility::reg::readString(utility::reg::HKEY_CURRENT_USER, L"Software\\tessaro\\Corvane9", L"InstallDir",
                                       value));
  EXPECT_EQ(value, j.installPath);
}

// The old content is longer than the new path, so an exact match proves the file is replaced
// whole. It must hold the ANSI bytes of the path and nothing more.
TEST_F(InstallerRunTest, CachePathFileHoldsTheAnsiPathOnly) {
  std::wstring folder = utility::ufile::getAppDataDir() + L"\\rizozorizava";
  machine.writeFile(folder + L"\\cachepath.data", "old content that is longer than the path itself......");
  InstallerRun::writeCachePathFile(L"C:\\游戏\\zeruzu_9.0.1.exe");
  EXPECT_EQ(machine.readFile(folder + L"\\cachepath.data"), utility::wideToAnsi(L"C:\\游戏\\zeruzu_9.0.1.exe"));
}

TEST_F(InstallerRunTest, AnErrorReportedByTheInstallerStillEndsTheWaitWithOne) {
  placeStandin(machine, installerFile());
  ::setenv("CORVANE_STANDIN", "result=fail;code=-7;exit=3;progress=1", 1);
  RunOutcome outcome = runJob(job());
  EXPECT_TRUE(outcome.succeeded);  // the exit code is not read; the message carries the failure
  ASSERT_EQ(messages.messages.size(), 2u);
  EXPECT_EQ(messages.messages[1].id, 11124u);
  EXPECT_EQ(messages.messages[1].wParam, -7);
}

TEST_F(InstallerRunTest, AMissingInstallerGivesNoPathThenMinusOne) {
  RunOutcome outcome = runJob(job());
  EXPECT_EQ(outcome.error, -1);
  EXPECT_TRUE(outcome.deleteMarked);
  EXPECT_TRUE(log.contains(L"install player error : runerror_2"));
  EXPECT_FALSE(log.contains(L"start save config"));
  EXPECT_FALSE(std::filesystem::exists(machine.host(kInstallPath + L"data\\")));
}

TEST_F(InstallerRunTest, AHangingInstallerGivesMinusTwoAfterTheWait) {
  placeStandin(machine, installerFile());
  ::setenv("CORVANE_STANDIN", "result=hang;progress=1", 1);
  run.setInstallWaitForTest(1500);
  RunOutcome outcome = runJob(job());
  EXPECT_EQ(outcome.error, -2);
  EXPECT_TRUE(outcome.deleteMarked);
  EXPECT_TRUE(log.contains(L"install player timeout"));
  // The installer is left running: its record is there and it still posts nothing final.
  auto runs = readRuns(machine.host(kInstallPath));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(::kill(runs[0].pid, 0), 0);
}

// ---- post-install steps, with a fetcher that serves from a table ----

namespace {

// A fetcher that needs no network. Every call is logged as "http url -> file" or "curl url ->
// file", and bodies are served from the map. A URL in failHttp fails only over http, so curl can
// still serve it; a URL with no body fails on both.
class TableFetcher : public IPostInstallFetcher {
 public:
  explicit TableFetcher(const TestMachine& m) : machine(m) {}
  bool httpDownload(const std::wstring& url, const std::wstring& file) override {
    calls.push_back(L"http " + url + L" -> " + file);
    if (failHttp.count(url)) return false;
    return serve(url, file);
  }
  // The URL arrives as ANSI, so it is widened back to match the keys in bodies and the logged call
  // text.
  bool curlDownload(const std::wstring& file, const std::string& ansiUrl) override {
    std::wstring url = utility::ansiToWide(ansiUrl);
    calls.push_back(L"curl " + url + L" -> " + file);
    return serve(url, file);
  }
  // Writes the body through the TestMachine, so the downloaded file lands at the host path that
  // maps the simulated one.
  bool serve(const std::wstring& url, const std::wstring& file) {
    auto it = bodies.find(url);
    if (it == bodies.end()) return false;
    machine.writeFile(file, it->second);
    return true;
  }
  // A reference: the TestMachine must outlive the fetcher, which the fixtures ensure by declaring
  // the machine first.
  const TestMachine& machine;
  std::map<std::wstring, std::string> bodies;
  std::set<std::wstring> failHttp;
  std::vector<std::wstring> calls;
};

// Encodes a 4x4 RGB image with alpha, filled with one colour, as PNG through gdk-pixbuf. The tests
// compare the output of two separate calls, so they count on the encoding being the same each
// time.
std::string pngBytes() {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
  gdk_pixbuf_fill(image, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

// Every test replaces the shipped downloader with the table fetcher before it runs any
// post-install step.
class PostInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { run.setFetcherForTest(&fetcher); }
  std::string dataHost(const std::wstring& name) const { return machine.host(kInstallPath + L"data\\" + name); }
  bool exists(const std::wstring& name) const { return std::filesystem::exists(dataHost(name)); }

  TestMachine machine;
  LogRecorder log;
  TableFetcher fetcher{machine};
  InstallerRun run;
};

// The current user's autorun key; the tests check whether one value under it is removed.
const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

TEST_F(PostInstallTest, DataIniKeysAreWrittenExactlyUnderTheirConditions) {
  struct Case {
    const char* what;
    void (*apply)(PostInstallSettings&);
    std::map<std::string, std::string> keys;  // expected [setting] content; empty = no file
    bool runValueRemoved;
  } cases[] = {
      {"defaults", [](PostInstallSettings&) {}, {}, false},
      {"root 1 writes nothing", [](PostInstallSettings& s) { s.root = 1; }, {}, false},
      {"ads off", [](PostInstallSettings& s) { s.adSupport = 0; }, {{"adshow", "0"}}, true},
      {"clean model", [](PostInstallSettings& s) { s.cleanModel = 1; }, {{"cleanmodel", "1"}}, true},
      {"root 0", [](PostInstallSettings& s) { s.root = 0; }, {{"useroot", "0"}}, false},
      {"no app store", [](PostInstallSettings& s) { s.runAppStore = 0; }, {{"runappstore", "0"}}, false},
      {"texts",
       [](PostInstallSettings& s) {
         s.startupTitle = L"欢迎\u0e01";  // the Thai letter has no GBK form and is lost
         s.heapSize = L"512m";
         s.qqLink = L"https://qq/群";
         s.runAppPackage = L"com.a.b";
       },
       {{"title", "欢迎?"}, {"heapsize", "512m"}, {"qqlink", "https://qq/\xC8\xBA"}, {"runapp", "com.a.b"}},
       false},
  };
  for (const auto& c : cases) {
    // Both autorun values are written again before each case, so a removal seen in one case cannot
    // carry over from the case before.
    TestMachine m;
    utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, kRunKey, L"RiVevo", L"C:\\x\\autorun.exe");
    utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, kRunKey, L"Other", L"stays");
    PostInstallSettings s;
    c.apply(s);
    InstallerRun r;
    r.setFetcherForTest(&fetcher);
    r.savePostInstallConfig(kInstallPath, s);

    std::string iniHost = m.host(kInstallPath + L"data\\data.ini");
    // An empty key map means data.ini must not exist at all, not that it exists and is empty.
    if (c.keys.empty()) {
      EXPECT_FALSE(std::filesystem::exists(iniHost)) << c.what;
    } else {
      utility::IniDocument ini;
      ASSERT_TRUE(ini.load(iniHost)) << c.what;
      // All written keys must sit in a single section named setting.
      ASSERT_EQ(ini.sections().size(), 1u) << c.what;
      EXPECT_EQ(ini.sections()[0].name, "setting");
      std::map<std::string, std::string> got;
      for (const auto& e : ini.sections()[0].entries) got[e.key] = e.value;
      EXPECT_EQ(got, c.keys) << c.what;
    }
    std::wstring value;
    // readString failing is read as the value having been removed; the Other value must survive
    // every case.
    EXPECT_EQ(!utility::reg::readString(utility::reg::HKEY_CURRENT_USER, kRunKey, L"RiVevo", value),
              c.runValueRemoved)
        << c.what;
    EXPECT_TRUE(utility::reg::readString(utility::reg::HKEY_CURRENT_USER, kRunKey, L"Other", value)) << c.what;
  }
}

// Landscape fails over http but is served by curl; portrait succeeds over http, so curl is never
// called for it; wallpaper fails both ways. The calls must show one curl call right after each
// failed http call, in the order landscape, portrait, wallpaper.
TEST_F(PostInstallTest, LaunchImagesFallBackToCurlOnceAndTheStepsGoOn) {
  PostInstallSettings s;
  s.landscapeImageUrl = L"https://h/1920.jpg";
  s.portraitImageUrl = L"https://h/1080.jpg";
  s.wallpaperUrl = L"https://h/wall.jpg";
  fetcher.bodies = {{s.landscapeImageUrl, "L"}, {s.portraitImageUrl, "P"}};
  fetcher.failHttp = {s.landscapeImageUrl, s.wallpaperUrl};
  // Setting adSupport to 0 makes data.ini get a key, so its existence proves the settings were
  // written after the failed wallpaper.
  s.adSupport = 0;
  run.savePostInstallConfig(kInstallPath, s);

  std::wstring d = kInstallPath + L"data\\";
  std::vector<std::wstring> expected = {
      L"http https://h/1920.jpg -> " + d + L"launch_1920.jpg", L"curl https://h/1920.jpg -> " + d + L"launch_1920.jpg",
      L"http https://h/1080.jpg -> " + d + L"launch_1080.jpg", L"http https://h/wall.jpg -> " + d + L"wallpaper.jpg",
      L"curl https://h/wall.jpg -> " + d + L"wallpaper.jpg"};
  EXPECT_EQ(fetcher.calls, expected);
  EXPECT_EQ(machine.readFile(d + L"launch_1920.jpg"), "L");
  EXPECT_EQ(machine.readFile(d + L"launch_1080.jpg"), "P");
  EXPECT_FALSE(exists(L"wallpaper.jpg"));
  EXPECT_TRUE(exists(L"data.ini"));  // a failed image does not stop the settings
}

// A PNG icon is kept as Game.png and also converted to Game.ico. A JPEG is saved as Game.ico byte
// for byte with no PNG. A URL of 10 characters is not fetched at all while one of 15 is, so the
// cutoff lies between the two.
TEST_F(PostInstallTest, GameIconPngIsConvertedJpgIsKeptAndShortUrlsAreIgnored) {
  PostInstallSettings s;
  s.shortcutName = L"Game";
  s.shortcutIconUrl = L"https://a/i.png";  // 15 characters
  fetcher.bodies[s.shortcutIconUrl] = pngBytes();
  run.savePostInstallConfig(kInstallPath, s);
  EXPECT_EQ(machine.readFile(kInstallPath + L"data\\Game.png"), pngBytes());
  std::string ico = machine.readFile(kInstallPath + L"data\\Game.ico");
  // The icon file format starts with a 6-byte header and a 16-byte directory entry, so a real
  // conversion is longer than 22 bytes and starts with the icon header checked next.
  ASSERT_GT(ico.size(), 22u);
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_TRUE(log.contains(L"download game icon :" + kInstallPath + L"data\\Game.png"));

  // A second machine and fetcher keep the JPEG case apart from the PNG files written above.
  TestMachine other;
  TableFetcher jpgFetcher(other);
  InstallerRun r;
  r.setFetcherForTest(&jpgFetcher);
  s.shortcutIconUrl = L"https://a/i.jpg";
  jpgFetcher.bodies[s.shortcutIconUrl] = "JPEG BYTES";
  r.savePostInstallConfig(kInstallPath, s);
  EXPECT_EQ(other.readFile(kInstallPath + L"data\\Game.ico"), "JPEG BYTES");
  EXPECT_FALSE(std::filesystem::exists(other.host(kInstallPath + L"data\\Game.png")));

  // Clearing the calls means any call seen below comes from the short URL.
  jpgFetcher.calls.clear();
  s.shortcutIconUrl = L"https://a/";  // exactly 10 characters
  r.savePostInstallConfig(kInstallPath, s);
  EXPECT_TRUE(jpgFetcher.calls.empty());
}

// A URL with no body fails, and the icon step is tried twice: two fetcher calls, two log lines,
// and no Game.ico.
TEST_F(PostInstallTest, FailedIconDownloadIsTriedTwice) {
  PostInstallSettings s;
  s.shortcutName = L"Game";
  s.shortcutIconUrl = L"https://a/missing.png";
  run.savePostInstallConfig(kInstallPath, s);
  EXPECT_EQ(fetcher.calls.size(), 2u);
  EXPECT_EQ(log.count(L"download game icon :" + kInstallPath + L"data\\Game.png"), 2);
  EXPECT_FALSE(exists(L"Game.ico"));
}

// Each name must lead to exactly one download whose target is directly inside the data folder. The
// file part must hold no backslash, slash, colon or control character and must not start with
// "..".
TEST_F(PostInstallTest, AHostileShortcutNameStaysInsideTheDataFolder) {
  PostInstallSettings s;
  s.shortcutIconUrl = L"https://a/icon.jpg";
  fetcher.bodies[s.shortcutIconUrl] = "ICON";
  for (const wchar_t* name : {L"..\\..\\..\\evil", L"../../evil", L"C:\\evil", L"a\x01" L"b|c"}) {
    fetcher.calls.clear();
    s.shortcutName = name;
    run.savePostInstallConfig(kInstallPath, s);
    ASSERT_EQ(fetcher.calls.size(), 1u);
    // The target path is the text after " -> " in the logged call.
    std::wstring target = fetcher.calls[0].substr(fetcher.calls[0].find(L" -> ") + 4);
    std::wstring file = target.substr((kInstallPath + L"data\\").size());
    EXPECT_EQ(target.compare(0, (kInstallPath + L"data\\").size(), kInstallPath + L"data\\"), 0);
    EXPECT_EQ(file.find_first_of(L"\\/:\x01"), std::wstring::npos) << utility::wideToUtf8(file);
    EXPECT_NE(file.compare(0, 2, L".."), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(machine.host(L"C:\\evil.ico")));
  EXPECT_FALSE(std::filesystem::exists(machine.host(L"C:\\tessaro\\evil.ico")));
}

// Separators, the colon, control characters (tab and 0x7f) and <>?"*| each become '_', and
// non-ASCII letters are kept. A lone ".." becomes "__", while the dot in "v1.2" stays.
TEST(SafeFileName, ReplacesWhatCouldLeaveTheFolder) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {{L"Game", L"Game"},       {L"王者", L"王者"},         {L"..", L"__"},
               {L"..\\x", L"___x"},      {L"a/b", L"a_b"},           {L"C:x", L"C_x"},
               {L"a\tb\x7f", L"a_b_"},  {L"a<b>c?\"*|", L"a_b_c____"}, {L"v1.2", L"v1.2"}};
  for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << utility::wideToUtf8(c.in);
}

// ---- the shipped fetcher against the local services ----

TEST(PostInstallOverHttps, IconPairAndCurlFallbackWithTheRealClients) {
  // No fetcher is replaced here, so the shipped clients fetch from the local services, which the
  // LocalServices constructor points the CORVANE_*_HOST variables at.
  TestMachine machine;
  testing_support::LocalServices services;
  ASSERT_TRUE(services.ok());
  services.put("/icon.png", pngBytes());
  services.put("/1920.jpg", "LANDSCAPE");
  // Only the first request to /1920.jpg gets a 500 answer, so the first client fails and the
  // single curl fallback gets the image; the server sees exactly two requests.
  services::Fault once;
  once.pathPrefix = "/1920.jpg";
  once.status = 500;
  once.body = "busy";
  once.times = 1;
  services.server().addFault(once);

  PostInstallSettings s;
  s.shortcutName = L"Game";
  s.shortcutIconUrl = services.wurl("/icon.png");
  s.landscapeImageUrl = services.wurl("/1920.jpg");
  InstallerRun run;
  run.savePostInstallConfig(kInstallPath, s);

  EXPECT_EQ(machine.readFile(kInstallPath + L"data\\Game.png"), pngBytes());
  EXPECT_EQ(machine.readFile(kInstallPath + L"data\\Game.ico").substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(machine.readFile(kInstallPath + L"data\\launch_1920.jpg"), "LANDSCAPE");
  EXPECT_EQ(services.server().requestCount("/1920.jpg"), 2);  // the first client, then curl once
}

// ---- telemetry of the run, as the collection receives it ----

namespace {

// Reads every batch the telemetry collection stored in the services' state folder, parses each
// body as JSON, and skips any body that is not an array. Each event becomes its eventKey paired
// with its failure_reason, or an empty string when there is none.
std::vector<std::pair<std::string, std::string>> collectedEvents(const testing_support::LocalServices& services) {
  std::vector<std::pair<std::string, std::string>> events;
  for (const auto& batch : services::readCollectedBatches(services::telemetryStoreFile(services.stateFolder()))) {
    rapidjson::Document doc;
    doc.Parse(batch.body.c_str());
    if (!doc.IsArray()) continue;
    for (auto& e : doc.GetArray()) {
      std::string reason;
      if (e["properties"].HasMember("failure_reason")) reason = e["properties"]["failure_reason"].GetString();
      events.emplace_back(e["eventKey"].GetString(), reason);
    }
  }
  return events;
}

}  // namespace

// One missing-installer run should produce start_install, no_path and runerror_2, and one hanging
// install_player call should produce runerror_timeout. The test waits until the collected events
// end with the time-out, then checks the last four.
TEST(InstallerRunTelemetry, FailuresAreReportedWithTheirReasons) {
  TestMachine machine;
  testing_support::LocalServices services;
  ASSERT_TRUE(services.ok());
  CvReporter::instance().setWaitForTest(600000);
  CvReporter::instance().start(L"100234", L"device");

  // A missing installer: "no_path" first, then the failed start.
  InstallerRun run;
  InstallerRunJob job;
  job.openId = L"100234";
  job.installPath = kInstallPath;
  job.installerFile = kInstallPath + L"zeruzu_9.0.1.exe";
  // Called directly on the test thread with no callbacks, only to produce the events.
  run.run(job);

  // A hanging installer: the time-out.
  std::wstring hanging = L"C:\\other\\zeruzu_9.0.1.exe";
  placeStandin(machine, hanging);
  ::setenv("CORVANE_STANDIN", "result=hang;progress=0", 1);
  run.setInstallWaitForTest(300);
  EXPECT_EQ(run.install_player(hanging, L"-path=\"C:\\other\\\""), -2);
  ::unsetenv("CORVANE_STANDIN");
  auto runs = readRuns(machine.host(L"C:\\other\\"));
  for (const auto& r : runs) ::kill(r.pid, SIGKILL);
  EXPECT_EQ(runs.size(), 1u);

  events::wakeReporter();
  utility::UiDispatcher::pumpUntil(
      [&] {
        auto sent = collectedEvents(services);
        return !sent.empty() && sent.back().second == "runerror_timeout";
      },
      10000);
  CvReporter::instance().shutdown(5000);
  using E = std::pair<std::string, std::string>;
  // Events queued by earlier tests of this process may come first.
  auto events = collectedEvents(services);
  ASSERT_GE(events.size(), 4u);
  // Keeps only the last four events, the ones this test produced.
  events.erase(events.begin(), events.end() - 4);
  EXPECT_EQ(events, (std::vector<E>{{"start_install", ""},
                                                       {"downloader_install_fail", "no_path"},
                                                       {"downloader_install_fail", "runerror_2"},
                                                       {"downloader_install_fail", "runerror_timeout"}}));
}

TEST_F(InstallerRunTest, AStandInServedOverHttpsRunsUnderItsDownloadedNameWithItsOwnSwitches) {
  testing_support::LocalServices services;
  ASSERT_TRUE(services.ok());
  std::ifstream in(standinBinary(), std::ios::binary);
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  services.put("/download/release/zeruzu9.0.exe", standin::withEmbeddedSettings(program, "result=fail\ncode=77"));
  utility::CHttpDownloader downloader;
  machine.writeFile(kInstallPath + L"x", "");
  ASSERT_TRUE(downloader.download2file(services.wurl("/download/release/zeruzu9.0.exe"), installerFile(), nullptr,
                                       false));

  RunOutcome outcome = runJob(job());
  EXPECT_TRUE(outcome.succeeded);
  ASSERT_FALSE(messages.messages.empty());
  EXPECT_EQ(messages.messages.back().id, 11124u);
  EXPECT_EQ(messages.messages.back().wParam, 77);
  EXPECT_FALSE(std::filesystem::exists(machine.host(kInstallPath + L"qrhost.exe")));
}
