// End-to-end scenarios: the built installer, started under a launch name in its own
// machine root, against the local services and the stand-ins, driven through its
// window with real input events. Each checks what the run left behind: files,
// registry values, the programs the stand-ins recorded and the telemetry received.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "utility/registry.h"
#include "utility/shell_link.h"

using e2e::Program;
using e2e::Scenario;
using e2e::Window;
using e2e::kLaunchName;

namespace {

// No game id in the name: the installer fetches the campaign's package itself.
// With a game id: the emulator is started on that game straight after the install.
constexpr const char* kLaunchNameWithGame = "Corvane9_com.example.game_100234_5567_1.exe";
constexpr const wchar_t* kEditionKey = L"Software\\tessaro\\Corvane9";

bool contains(const std::vector<std::string>& args, const std::string& value) {
  return std::find(args.begin(), args.end(), value) != args.end();
}

const e2e::StandinRun* findRun(const std::vector<e2e::StandinRun>& runs, const std::string& program,
                               const std::string& firstArg = "") {
  for (const auto& run : runs)
    if (run.program == program && (firstArg.empty() || (!run.args.empty() && run.args[0] == firstArg))) return &run;
  return nullptr;
}

std::vector<std::string> eventKeys(const Scenario& s) {
  std::vector<std::string> keys;
  for (const auto& e : s.events()) keys.push_back(e.key);
  return keys;
}

bool readLink(const Scenario& s, const std::wstring& windowsPath, utility::shelllink::ShellLink& link) {
  return utility::shelllink::decode(s.readFile(windowsPath), link);
}

}  // namespace

TEST(EndToEnd, FreshInstallEndsWithTheEmulatorStartedOnTheGamePackage) {
  Scenario s;
  REQUIRE_SCENARIO(s);
  s.serveCampaign("com.example.game", 1500000);

  Program program = s.launch(kLaunchName);
  ASSERT_TRUE(s.clickInstall(program)) << s.log();
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();

  // The full installer: downloaded byte for byte, run silently, registered.
  EXPECT_EQ(s.readFile(Scenario::kInstallerFile), s.installerBytes());
  EXPECT_EQ(s.registryValue(kEditionKey, L"InstallDir"), Scenario::kInstallFolder);
  EXPECT_EQ(s.registryValue(kEditionKey, L"Version"), L"9.0.2026");
  auto runs = s.standinRuns(Scenario::kInstallFolder);
  const e2e::StandinRun* installer = findRun(runs, "zeruzu_9.0.2026.exe");
  ASSERT_NE(installer, nullptr) << s.log();
  EXPECT_TRUE(contains(installer->args, "-silence"));
  EXPECT_TRUE(contains(installer->args, "-downloader"));
  EXPECT_TRUE(contains(installer->args, "-openid=100234"));

  // The emulator's settings folder from the campaign.
  std::string dataIni = s.readFile(L"D:\\tessaro\\Corvane9\\data\\data.ini");
  EXPECT_NE(dataIni.find("runapp=com.example.game"), std::string::npos) << dataIni;
  EXPECT_NE(dataIni.find("cleanmodel=1"), std::string::npos) << dataIni;
  EXPECT_NE(dataIni.find("title=E2E"), std::string::npos) << dataIni;
  EXPECT_EQ(s.readFile(L"D:\\tessaro\\Corvane9\\data\\launch_1920.jpg"), s.imageBytes());
  EXPECT_TRUE(s.exists(L"D:\\tessaro\\Corvane9\\data\\E2E Game.ico"));

  // The game package: downloaded whole, resolution set, installed into instance 0.
  EXPECT_EQ(s.readFile(L"D:\\tessaro\\Corvane9\\E2E Game.apk"), testing_support::makeBody(1500000, 8));
  const e2e::StandinRun* modify = findRun(runs, "qrconsole.exe", "modify");
  ASSERT_NE(modify, nullptr);
  EXPECT_TRUE(contains(modify->args, "1280,720,240"));
  const e2e::StandinRun* install = findRun(runs, "qrconsole.exe", "installapk");
  ASSERT_NE(install, nullptr) << s.log();
  EXPECT_TRUE(std::any_of(install->args.begin(), install->args.end(),
                          [](const std::string& a) { return a.find("E2E Game.apk") != std::string::npos; }));

  // Last: the emulator started on the last package.
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().program, "qrhost.exe");
  EXPECT_EQ(runs.back().args, std::vector<std::string>{"package=com.example.game"});

  // Desktop shortcuts: the edition's (by the full installer) and the game's.
  utility::shelllink::ShellLink game, edition;
  ASSERT_TRUE(readLink(s, L"C:\\users\\e2e\\Desktop\\E2E Game.lnk", game));
  EXPECT_NE(game.targetPath.find(L"qrhost.exe"), std::wstring::npos);
  EXPECT_EQ(game.arguments, L"package=com.example.game");
  EXPECT_TRUE(readLink(s, L"C:\\users\\e2e\\Desktop\\Corvane模拟器9.lnk", edition));

  auto keys = eventKeys(s);
  for (const char* key : {"start_download", "downloader_start_install", "downloader_start_install_success",
                          "download_success", "start_install", "complete_install"})
    EXPECT_TRUE(contains(keys, key)) << key;
  EXPECT_FALSE(contains(keys, "download_fail"));
}

TEST(EndToEnd, InstallOverAnExistingInstallationKeepsItsFolderAndStartsTheLaunchGame) {
  // D: has 100 MiB: a new folder would fail the space check, an installed one passes.
  Scenario s("", 100);
  REQUIRE_SCENARIO(s);
  const std::wstring folder = L"D:\\games\\Corvane9\\";
  s.machine().writeFile(folder + L"qrhost.exe", "old emulator");
  std::filesystem::create_directories(s.host(folder + L"vms"));
  s.machine().writeFile(folder + L"vms\\instance0.img", "user data");
  ASSERT_TRUE(utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, kEditionKey, L"InstallDir", folder));
  ASSERT_TRUE(utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, kEditionKey, L"Version", L"8.0.1"));

  Program program = s.launch(kLaunchNameWithGame);
  ASSERT_TRUE(s.clickInstall(program)) << s.log();
  ASSERT_TRUE(program.waitExit(e2e::kFlowMs)) << s.log();

  EXPECT_EQ(s.registryValue(kEditionKey, L"Version"), L"9.0.2026");
  EXPECT_EQ(s.registryValue(kEditionKey, L"InstallDir"), folder);
  EXPECT_EQ(s.readFile(folder + L"qrhost.exe").size(), s.installerProgram().size());  // replaced by the installer
  EXPECT_EQ(s.readFile(folder + L"vms\\instance0.img"), "user data");
  EXPECT_FALSE(s.exists(Scenario::kInstallerFile));

  auto runs = s.standinRuns(folder);
  const e2e::StandinRun* installer = findRun(runs, "zeruzu_9.0.2026.exe");
  ASSERT_NE(installer, nullptr) << s.log();
  EXPECT_TRUE(std::any_of(installer->args.begin(), installer->args.end(),
                          [](const std::string& a) { return a.rfind("-path=D:\\games\\Corvane9", 0) == 0; }));
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().program, "qrhost.exe");
  EXPECT_EQ(runs.back().args, std::vector<std::string>{"downloadgameid=5567|package=com.example.game"});
  EXPECT_TRUE(contains(eventKeys(s), "complete_install"));
}
