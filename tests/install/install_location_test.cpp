/*
 * Checks how InstallLocation picks an install folder on a TestMachine with four drives. A registry
 * InstallDir that still holds qrhost.exe wins; next comes the folder targeted by the edition's
 * desktop shortcut; otherwise the result is a default folder on the drive with the most free
 * space, D: here. A folder chosen through setInstallPath is only tested, and every result ends in
 * exactly one backslash. ConfigImp is a shared instance whose edition selects the registry key,
 * the shortcut name and the product subpath, so the fixture resets the edition to 3 around each
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "acquire/config_imp.h"
#include "app/qr_downloader_model.h"
#include "install/install_location.h"
#include "install/installer_run.h"
#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/disk.h"
#include "utility/ini_file.h"
#include "utility/registry.h"
#include "utility/ufile.h"

using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

// C: a hard disk, D: the best drive (an SSD above 17 GiB), E: and F: small disks.
const char kDrives[] =
    "[drive C]\nfilesystem=NTFS\nssd=0\nquota_mib=30000\n"
    "[drive D]\nfilesystem=NTFS\nssd=1\nquota_mib=20000\n"
    "[drive E]\nfilesystem=NTFS\nssd=0\nquota_mib=1000\n"
    "[drive F]\nfilesystem=NTFS\nssd=0\nquota_mib=1000\n";

class InstallLocationTest : public ::testing::Test {
 protected:
  // Tests that switch editions would otherwise leak their edition into later tests through the
  // shared ConfigImp.
  void SetUp() override { ConfigImp::instance().setEdition(3); }
  void TearDown() override { ConfigImp::instance().setEdition(3); }

  // InstallDir is written under the key of the current edition, so a later edition switch looks
  // under a different key.
  void setRegistryInstallDir(const std::wstring& folder) {
    ASSERT_TRUE(utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, ConfigImp::instance().getRegistryKey(),
                                          L"InstallDir", folder));
  }
  void placeShortcut(const std::wstring& target) {
    std::wstring name = ConfigImp::instance().getShortcutName();
    // An edition without a shortcut name stops the helper here.
    ASSERT_FALSE(name.empty());
    // createShortcut adds ".lnk" to the name.
    helper::disk::createShortcut(name.substr(0, name.size() - 4), L"", utility::ufile::getParentDir(target), target,
                                 L"");
  }

  // The drives come from kDrives, so D: is the SSD with the largest quota.
  TestMachine machine_{kDrives};
  InstallLocation location_;
};

}  // namespace

// qrhost.exe in the registry folder keeps it, and the vms subfolder sets hasVmsFolder.
TEST_F(InstallLocationTest, RegistryInstallationIsKept) {
  machine_.writeFile(L"E:\\emu\\qrhost.exe", "exe");
  machine_.writeFile(L"E:\\emu\\vms\\disk.img", "img");
  setRegistryInstallDir(L"E:\\emu\\");
  LogRecorder log;
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"E:\\emu\\");
  EXPECT_EQ(location_.existingInstallPath(), L"E:\\emu\\");
  EXPECT_TRUE(location_.hasVmsFolder());
  // With an installation found, the default path is the bare best drive "D:\\", without the
  // product subpath.
  EXPECT_EQ(location_.defaultInstallPath(), L"D:\\");
  // The flag follows D:, not E: where the installation is, since kDrives marks E: as ssd=0.
  EXPECT_TRUE(location_.installDriveIsSsd());
  EXPECT_TRUE(log.contains(L"read from reg: path is E:\\emu\\"));
}

// The registry folder lacks qrhost.exe, so it is logged, the shortcut is tried and the default is
// used. Here the default includes the product subpath, unlike when an installation exists.
TEST_F(InstallLocationTest, RegistryValueOfARemovedInstallationIsForgotten) {
  setRegistryInstallDir(L"E:\\gone\\");
  LogRecorder log;
  location_.calcInstallPath();
  EXPECT_TRUE(log.contains(L"E:\\gone\\ is not exist player"));
  EXPECT_TRUE(log.contains(L"read player path from shortcut "));
  EXPECT_EQ(location_.installPath(), L"D:\\tessaro\\Corvane9\\");
  EXPECT_EQ(location_.defaultInstallPath(), L"D:\\tessaro\\Corvane9\\");
  EXPECT_EQ(location_.existingInstallPath(), L"");
  EXPECT_FALSE(location_.hasVmsFolder());
  EXPECT_TRUE(log.contains(L"get install path from MaxFreeSpace: D:\\tessaro\\Corvane9\\"));
}

TEST_F(InstallLocationTest, DesktopShortcutFindsTheInstallation) {
  machine_.writeFile(L"F:\\x\\qrhost.exe", "exe");
  placeShortcut(L"F:\\x\\qrhost.exe");
  LogRecorder log;
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"F:\\x\\");
  EXPECT_EQ(location_.existingInstallPath(), L"F:\\x\\");
  EXPECT_FALSE(location_.hasVmsFolder());
  EXPECT_EQ(location_.defaultInstallPath(), L"D:\\");
  // The registry read is still logged with an empty path before the shortcut is consulted.
  EXPECT_TRUE(log.contains(L"read from reg: path is "));
  EXPECT_TRUE(log.contains(L"read player path from shortcut F:\\x\\"));
}

// A shortcut whose target exe is missing is ignored just like a stale registry value.
TEST_F(InstallLocationTest, ShortcutWhoseTargetIsGoneFallsThrough) {
  placeShortcut(L"F:\\x\\qrhost.exe");
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"D:\\tessaro\\Corvane9\\");
  EXPECT_EQ(location_.existingInstallPath(), L"");
}

// Edition 0 has no shortcut name, so the qrhost.exe on F: is never found and the default uses that
// edition's own product subpath.
TEST_F(InstallLocationTest, EditionWithoutShortcutNameFallsThrough) {
  ConfigImp::instance().setEdition(0);
  machine_.writeFile(L"F:\\x\\qrhost.exe", "exe");
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"D:\\" + ConfigImp::instance().getProductSubPath());
  EXPECT_EQ(location_.existingInstallPath(), L"");
}

TEST_F(InstallLocationTest, RegistryWinsOverShortcut) {
  machine_.writeFile(L"E:\\emu\\qrhost.exe", "exe");
  machine_.writeFile(L"F:\\x\\qrhost.exe", "exe");
  setRegistryInstallDir(L"E:\\emu\\");
  placeShortcut(L"F:\\x\\qrhost.exe");
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"E:\\emu\\");
}

// The registry points at a valid E: installation, yet the folder already set is kept because it
// also holds qrhost.exe.
TEST_F(InstallLocationTest, ChosenFolderIsOnlyTested) {
  machine_.writeFile(L"F:\\mine\\qrhost.exe", "exe");
  machine_.writeFile(L"E:\\emu\\qrhost.exe", "exe");
  setRegistryInstallDir(L"E:\\emu\\");
  location_.setInstallPath(L"F:\\mine\\");
  location_.calcInstallPath();
  EXPECT_EQ(location_.installPath(), L"F:\\mine\\");
  EXPECT_EQ(location_.existingInstallPath(), L"F:\\mine\\");
}

// Each setInstallPath call recomputes the vms flag for the new folder.
TEST_F(InstallLocationTest, SetInstallPathRecomputesTheVmsFlag) {
  machine_.writeFile(L"E:\\a\\vms\\x", "x");
  location_.setInstallPath(L"E:\\a\\");
  EXPECT_TRUE(location_.hasVmsFolder());
  location_.setInstallPath(L"E:\\b\\");
  EXPECT_FALSE(location_.hasVmsFolder());
  EXPECT_EQ(location_.installPath(), L"E:\\b\\");
}

// InstallDir and Version are written under the edition 4 key. Calculating under edition 3 misses
// them and falls back to the default, and after switching to 4, reloadEditionState finds both.
TEST_F(InstallLocationTest, ModelEditionSwitchLooksUnderTheNewEditionKey) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  model.setInstallPath(L"");
  machine_.writeFile(L"E:\\c4\\qrhost.exe", "exe");
  ConfigImp::instance().setEdition(4);
  setRegistryInstallDir(L"E:\\c4\\");
  ASSERT_TRUE(utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, ConfigImp::instance().getRegistryKey(),
                                        L"Version", L"5.1.0"));
  ConfigImp::instance().setEdition(3);
  model._calcInstallPath();
  EXPECT_EQ(model.installPath(), L"D:\\tessaro\\Corvane9\\");

  ConfigImp::instance().setEdition(4);
  model.reloadEditionState();
  EXPECT_EQ(model.installPath(), L"E:\\c4\\");
  EXPECT_EQ(model.existingInstallPath(), L"E:\\c4\\");
  EXPECT_EQ(model.defaultInstallPath(), L"D:\\");
  EXPECT_TRUE(model.installDriveIsSsd());
  EXPECT_EQ(model.installedVersion(), L"5.1.0");
  // The model is a shared instance, so its path and version are cleared for later tests.
  model.setInstallPath(L"");
  model.setInstalledVersion(L"");
}

// ---- every folder ends with one backslash ----

TEST_F(InstallLocationTest, ARegistryFolderGetsExactlyOneTrailingBackslash) {
  machine_.writeFile(L"E:\\emu\\qrhost.exe", "exe");
  machine_.writeFile(L"E:\\emu\\vms\\disk.img", "img");
  // The stored folder comes without a backslash, with one, with three and with a forward slash. A
  // fresh InstallLocation per value keeps results from carrying over.
  for (const wchar_t* stored : {L"E:\\emu", L"E:\\emu\\", L"E:\\emu\\\\\\", L"E:\\emu/"}) {
    setRegistryInstallDir(stored);
    InstallLocation location;
    location.calcInstallPath();
    EXPECT_EQ(location.installPath(), L"E:\\emu\\") << utility::wideToUtf8(stored);
    EXPECT_EQ(location.existingInstallPath(), L"E:\\emu\\") << utility::wideToUtf8(stored);
    EXPECT_TRUE(location.hasVmsFolder()) << utility::wideToUtf8(stored);
  }
}

TEST_F(InstallLocationTest, SettingsOfAnInstallationFoundWithoutItsBackslashStayInsideItsFolder) {
  // The full installer of an older release stored the folder without its backslash.
  machine_.writeFile(L"E:\\emu\\qrhost.exe", "exe");
  setRegistryInstallDir(L"E:\\emu");
  location_.calcInstallPath();
  PostInstallSettings settings;
  settings.runAppPackage = L"com.game";
  InstallerRun run;
  run.savePostInstallConfig(location_.installPath(), settings);
  utility::IniDocument ini;
  ASSERT_TRUE(ini.load(machine_.host(L"E:\\emu\\data\\data.ini")));
  EXPECT_EQ(ini.get("setting", "runapp"), "com.game");
  // Without the normalized backslash, "data\\data.ini" would have been appended straight onto
  // "E:\\emu", creating E:\emudata.
  EXPECT_FALSE(std::filesystem::exists(machine_.host(L"E:\\emudata")));
}
