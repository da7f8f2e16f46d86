/*
 * Drives GamePackageWorker from start to finish against LocalServices and a TestMachine. Each test
 * builds a GamePackageJob of AppRecords, pumps the UI dispatcher until the view reports done, and
 * then checks four things: the files on the machine, the JSON-lines records of the console and
 * host programs, the log, and the events the PackageViewRecorder collected. SetUp places
 * qrconsole.exe under kInstallPath, and the console runs are read back from that folder. Two
 * standalone tests cover packageFilePath naming and the throttling of onDownloadProgress under a
 * frozen tick source.
 */
#include "install/game_packages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "install_test_support.h"
#include "support/local_services.h"
#include "support/package_view_recorder.h"
#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/ini_file.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/shell_link.h"
#include "utility/task.h"

using namespace install_test;
using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// The trailing backslash matters: package files get another separator appended, so they land at
// paths such as "C:\emu\\big.apk", and the expectations build them the same way with L"\\name".
// Data paths such as L"data\\Game.ico" are appended directly.
const std::wstring kInstallPath = L"C:\\emu\\";

using ViewRecorder = testing_support::PackageViewRecorder;

// By default the resolution is empty and xapk is false. A record with an empty resolution
// contributes no modify command, as the failing-package test shows with no modify at all.
AppRecord record(const std::wstring& name, const std::wstring& url, const std::wstring& package,
                 const std::wstring& resolution = L"", bool xapk = false) {
  AppRecord r;
  r.name = name;
  r.apkUrl = url;
  r.package = package;
  r.resolution = resolution;
  r.xapk = xapk;
  return r;
}

// Flattens each line of instance0.jsonl into one string made of the command, the resolution if
// present, and the filename followed by "installed" or "missing" from the installed flag. For
// example, {command:"installapk", filename:".../big.apk", installed:true} becomes "installapk
// .../big.apk installed".
std::vector<std::string> instanceLog(const TestMachine& machine) {
  std::vector<std::string> lines;
  for (auto& d : readJsonLines(machine.host(kInstallPath + L"instance0.jsonl"))) {
    std::string line = d["command"].GetString();
    if (d.HasMember("resolution")) line += std::string(" ") + d["resolution"].GetString();
    if (d.HasMember("filename"))
      line += std::string(" ") + d["filename"].GetString() + (d["installed"].GetBool() ? " installed" : " missing");
    lines.push_back(line);
  }
  return lines;
}

// Each test gets a fresh machine, local services, log recorder and view recorder. The address of
// owner is handed to the worker and to UiDispatcher::post as the owner of posted tasks.
class GamePackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(services.ok());
    placeStandin(machine, kInstallPath + L"qrconsole.exe");
  }
  // ASSERT inside this void helper only returns from the helper, so a failed start or a timeout
  // still lets the calling test run its expectations, which then fail visibly.
  void runWorker(const GamePackageJob& job) {
    GamePackageWorker worker(&view, &owner);
    worker.setInstallPhasePauseForTest(10);
    ASSERT_TRUE(worker.start(job));
    // The worker reports through tasks posted to the UI thread, so the dispatcher must be pumped
    // here; the 60000 bound keeps a hung worker from hanging the test.
    ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return view.done; }, 60000));
    worker.stop(5000);
  }
  // Maps the Windows path to its host location on the TestMachine before asking the filesystem.
  bool exists(const std::wstring& path) const { return std::filesystem::exists(machine.host(path)); }

  TestMachine machine;
  LocalServices services;
  LogRecorder log;
  ViewRecorder view;
  const char owner = 0;
};

}  // namespace

// The three bodies straddle 1048576 bytes. The 1048576+100 and 1048576 files are kept under their
// final names, while the 1048575-byte file stays as small.apk.tmp, and its install is then
// recorded as missing.
TEST_F(GamePackagesTest, DownloadsInstallsThroughTheConsoleAndLeavesWithTheLastPackage) {
  services.put("/big.apk", testing_support::makeBody(1048576 + 100));
  services.put("/small.apk", testing_support::makeBody(1048575));
  services.put("/game.xapk", testing_support::makeBody(1048576, 7));
  machine.writeFile(kInstallPath + L"data\\Game.ico", "ICON");

  GamePackageJob job;
  job.installPath = kInstallPath;
  job.apps = {record(L"big", services.wurl("/big.apk"), L"com.big", L"1280,720"),
              record(L"small", services.wurl("/small.apk"), L"com.small", L"1920,1080"),
              record(L"game", services.wurl("/game.xapk"), L"com.game", L"", true)};
  job.shortcutName = L"Game";
  job.runAppPackage = L"com.run";
  runWorker(job);

  // Files: 1 MiB and more is kept under its name, less stays ".tmp".
  EXPECT_EQ(machine.readFile(kInstallPath + L"\\big.apk"), testing_support::makeBody(1048576 + 100));
  EXPECT_FALSE(exists(kInstallPath + L"\\small.apk"));
  EXPECT_EQ(machine.readFile(kInstallPath + L"\\small.apk.tmp").size(), 1048575u);
  EXPECT_TRUE(exists(kInstallPath + L"\\game.xapk"));
  EXPECT_FALSE(exists(kInstallPath + L"\\game.xapk.tmp"));

  // One resolution command with the last resolution, then one install per record.
  std::string d = utility::wideToUtf8(kInstallPath) + "\\";
  // Installs keep the record order. small.apk is reported missing because only its .tmp file
  // exists. The modify carries small's 1920,1080, which replaced big's 1280,720, because game has
  // no resolution.
  std::vector<std::string> expected = {"modify 1920,1080", "installapk " + d + "big.apk installed",
                                       "installapk " + d + "small.apk missing",
                                       "installapk " + d + "game.xapk installed"};
  EXPECT_EQ(instanceLog(machine), expected);
  auto runs = readRuns(machine.host(kInstallPath));
  // Four runs means one modify plus three installapk, so runs[1] is the install for big.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1].commandLine, "\"" + d + "qrconsole.exe\" installapk --index 0 --filename \"" + d +
                                     "big.apk\" --wait --hide");

  // The tasks, in order, and the last package.
  EXPECT_EQ(view.events, (std::vector<std::string>{"next", "next", "next", "install", "leave"}));
  // The view leaves with the package of the last record, com.game, not with runAppPackage;
  // runAppPackage only reaches the shortcut arguments.
  EXPECT_EQ(view.leftWith, L"com.game");
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.back().first, view.progress.back().second);  // completion always passes

  // The shortcut and its key.
  std::string lnk = machine.host(utility::machine::desktopDir() + L"\\Game.lnk");
  std::ifstream in(lnk, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  utility::shelllink::ShellLink link;
  ASSERT_TRUE(utility::shelllink::decode(bytes.str(), link));
  EXPECT_EQ(link.targetPath, kInstallPath + L"\\qrhost.exe");
  EXPECT_EQ(link.arguments, L"package=com.run");
  utility::IniDocument ini;
  ASSERT_TRUE(ini.load(machine.host(kInstallPath + L"data\\data.ini")));
  // data.ini keeps the shortcut name under [setting]; the failing-package test shows the file is
  // not written when shortcutName is empty.
  EXPECT_EQ(ini.get("setting", "shortcut"), "Game");
  EXPECT_TRUE(log.contains(L"setup resolution 1920,1080"));
  EXPECT_TRUE(log.contains(L"apk size:1048575"));
}

// The fault answers 404 to every request. The package is still passed to installapk and reported
// missing, and the view still leaves with it.
TEST_F(GamePackagesTest, AFailingPackageIsTriedTwiceThenWithCurlAndStillInstalled) {
  services.server().addFault({"/gone.apk", -1, false, 404, "not here"});
  GamePackageJob job;
  job.installPath = kInstallPath;
  job.apps = {record(L"gone", services.wurl("/gone.apk"), L"com.gone")};
  runWorker(job);
  // Two ordinary tries plus the cvcurl attempt each reach the server once, giving 3.
  EXPECT_EQ(services.server().requestCount("/gone.apk"), 3);
  EXPECT_TRUE(log.contains(L"download apk error. try"));
  EXPECT_TRUE(log.contains(L"download apk by cvcurl"));
  EXPECT_EQ(instanceLog(machine),
            std::vector<std::string>{"installapk " + utility::wideToUtf8(kInstallPath) + "\\gone.apk missing"});
  EXPECT_EQ(view.leftWith, L"com.gone");
  // No resolution asked for, no shortcut name: no command, no link, no key.
  EXPECT_FALSE(log.contains(L"start create shortcut"));
  EXPECT_FALSE(exists(kInstallPath + L"data\\data.ini"));
}

// Path separators, drive colons and leading dots in record and shortcut names become underscores.
// For example, "..\\..\\evil" becomes "___.._evil", "C:\\windows\\x" becomes "C__windows_x", and
// the shortcut "..\\evil" becomes "___evil", whose icon is written at the matching sanitized name.
TEST_F(GamePackagesTest, HostileNamesFromTheCampaignStayInsideTheirFolders) {
  services.put("/p.apk", testing_support::makeBody(1048576));
  machine.writeFile(kInstallPath + L"data\\___evil.ico", "ICON");
  GamePackageJob job;
  job.installPath = kInstallPath;
  job.apps = {record(L"..\\..\\evil", services.wurl("/p.apk"), L"com.p"),
              record(L"C:\\windows\\x", services.wurl("/p.apk"), L"com.q")};
  job.shortcutName = L"..\\evil";
  runWorker(job);

  EXPECT_TRUE(exists(kInstallPath + L"\\___.._evil.apk"));
  EXPECT_TRUE(exists(kInstallPath + L"\\C__windows_x.apk"));
  // Neither record name reached the drive root or the Windows folder.
  EXPECT_FALSE(exists(L"C:\\evil.apk"));
  EXPECT_FALSE(exists(L"C:\\windows\\x.apk"));
  EXPECT_TRUE(exists(utility::machine::desktopDir() + L"\\___evil.lnk"));
  EXPECT_FALSE(exists(utility::machine::userProfileDir() + L"\\evil.lnk"));
}

// Joins the folder, one backslash, the name and ".xapk" or ".apk" according to the flag, so a
// folder that already ends in a backslash yields two.
TEST(PackageFilePath, NamesTheXapkOrApk) {
  AppRecord r;
  r.name = L"game";
  r.xapk = true;
  EXPECT_EQ(packageFilePath(L"D:\\x\\", r), L"D:\\x\\\\game.xapk");
  r.xapk = false;
  EXPECT_EQ(packageFilePath(L"D:\\x\\", r), L"D:\\x\\\\game.apk");
}

// The worker is built and destroyed inside the block, and its progress reports are still delivered
// afterwards by pumping the dispatcher.
TEST(GamePackageProgress, AtMostOneReportASecondAndCompletionAlwaysPasses) {
  std::uint32_t now = 5000;
  utility::machine::setTickSourceForTest([&] { return now; });
  ViewRecorder view;
  const char owner = 0;
  {
    GamePackageWorker worker(&view, &owner);
    struct Step {
      std::uint32_t tick;
      std::int64_t received, total;
    } steps[] = {{5000, 10, 100}, {5500, 20, 100}, {5999, 30, 100}, {6000, 40, 100}, {6100, 100, 100}, {6200, 50, 100}};
    for (const auto& s : steps) {
      now = s.tick;
      // The call returns true at every step, whether or not its report was dropped.
      EXPECT_TRUE(worker.onDownloadProgress(nullptr, 0, s.received, s.total));
    }
  }
  // The real tick source comes back before pumping, so nothing after the worker sees the frozen
  // clock.
  utility::machine::setTickSourceForTest(nullptr);
  utility::UiDispatcher::pumpUntil([&] { return view.progress.size() >= 3; }, 2000);
  using P = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(view.progress, (std::vector<P>{{10, 100}, {40, 100}, {100, 100}}));
}

TEST_F(GamePackagesTest, CampaignValuesReachTheConsoleTheShortcutAndTheEmulatorAsWholeArguments) {
  placeStandin(machine, kInstallPath + L"qrhost.exe");
  ::setenv("CORVANE_STANDIN", "host=exit", 1);
  services.put("/p.apk", testing_support::makeBody(1048576));
  machine.writeFile(kInstallPath + L"data\\Game.ico", "ICON");
  // The package and resolution hold a space, a double quote and a trailing backslash, which are
  // the characters Windows command-line quoting has to escape.
  const std::wstring package = L"com.my game\"x\\";
  const std::wstring resolution = L"1280 x \"720\"\\";
  GamePackageJob job;
  job.installPath = kInstallPath;
  // Quotes in the name become underscores in the file name while spaces stay, giving "My _Best_
  // Game.apk".
  job.apps = {record(L"My \"Best\" Game", services.wurl("/p.apk"), package, resolution)};
  job.shortcutName = L"Game";
  job.runAppPackage = package;
  runWorker(job);
  ASSERT_EQ(view.leftWith, package);
  // This is the third recorded run, qrhost.exe started with the package the view left with.
  startEmulatorWithPackage(kInstallPath, view.leftWith);
  // The runs are written by separate processes, so the test polls until the third record appears.
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return readRuns(machine.host(kInstallPath)).size() >= 3; }, 5000));
  ::unsetenv("CORVANE_STANDIN");

  std::string folder = utility::wideToUtf8(kInstallPath) + "\\";
  auto runs = readRuns(machine.host(kInstallPath));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"modify", "--index", "0", "--resolution",
                                                    utility::wideToUtf8(resolution)}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"installapk", "--index", "0", "--filename",
                                                    folder + "My _Best_ Game.apk", "--wait", "--hide"}));
  EXPECT_EQ(runs[2].program, "qrhost.exe");
  EXPECT_EQ(runs[2].args, std::vector<std::string>{"package=" + utility::wideToUtf8(package)});

  // The shortcut starts the emulator with the same single argument.
  std::string lnk = machine.host(utility::machine::desktopDir() + L"\\Game.lnk");
  std::ifstream in(lnk, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  utility::shelllink::ShellLink link;
  ASSERT_TRUE(utility::shelllink::decode(bytes.str(), link));
  // Splitting the link's arguments after a quoted program name must give exactly two items, so the
  // whole package=... value survived as one argument.
  EXPECT_EQ(utility::process::splitCommandLine(L"\"qrhost.exe\" " + link.arguments),
            (std::vector<std::wstring>{L"qrhost.exe", L"package=" + package}));
}

// A stop ends the running download and every later one: no retry, no libcurl
// fallback, no further package, no console command and no task after it.
TEST_F(GamePackagesTest, AStopEndsTheCurrentAndRemainingDownloads) {
  // About 40 s per copy of the first package: the stop comes in the middle of it.
  services.put("/slow.apk", testing_support::makeBody(4 * 1048576));
  services.server().addFault({"/slow.apk", -1, false, 0, "", 40, 4096});
  services.put("/next.apk", testing_support::makeBody(1048576));
  GamePackageJob job;
  job.installPath = kInstallPath;
  job.apps = {record(L"slow", services.wurl("/slow.apk"), L"com.slow"),
              record(L"next", services.wurl("/next.apk"), L"com.next")};

  GamePackageWorker worker(&view, &owner);
  worker.setInstallPhasePauseForTest(10);
  ASSERT_TRUE(worker.start(job));
  // The first package's transfer is under way.
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return !view.progress.empty(); }, 30000));
  // stop returns true only if the worker ended within 10000.
  EXPECT_TRUE(worker.stop(10000)) << "the worker went on after the stop";
  // Every task the worker posted is queued before this marker.
  bool drained = false;
  utility::UiDispatcher::post(&owner, [&] { drained = true; });
  ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return drained; }, 10000));

  // A single request to slow.apk and none to next.apk show that neither a retry nor the next
  // package followed the stop.
  EXPECT_EQ(services.server().requestCount("/slow.apk"), 1);
  EXPECT_EQ(services.server().requestCount("/next.apk"), 0);
  EXPECT_FALSE(log.contains(L"download apk error. try"));
  EXPECT_FALSE(log.contains(L"download apk by cvcurl"));
  // Only the first package's "next" was posted before the stop.
  EXPECT_EQ(view.events, std::vector<std::string>{"next"});
  EXPECT_TRUE(readRuns(machine.host(kInstallPath)).empty());  // no console command
  // The interrupted transfer was never kept under its final name.
  EXPECT_FALSE(exists(kInstallPath + L"\\slow.apk"));
  EXPECT_FALSE(worker.start(job));  // a stop is final
}
