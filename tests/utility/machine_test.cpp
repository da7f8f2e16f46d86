/*
 * Tests for the simulated Windows machine in utility/machine.h. TestMachine takes an INI profile
 * with a [system] section and [drive X] sections, creates the machine root and drive folders, and
 * makes machine::profile() return the parsed result. Path mapping converts Windows paths to host
 * paths and back, using the drive folders and the implicit Z: for the host's "/". Values that
 * cannot be parsed fall back to defaults and are logged once each. Hooks for the tick source and
 * module path let tests inject values and restore the real ones by passing nullptr or an empty
 * string.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/machine.h"

using namespace utility;
using testing_support::LogRecorder;
using testing_support::TestMachine;

// The root gets a drive_c tree with the profile user's AppData\Roaming and Desktop folders and a
// windows folder. Its run folder is readable only by the owner (mode 0700).
TEST(MachineRoot, CreatedWithUserFoldersAndPrivateRunFolder) {
  TestMachine m;
  std::string user = std::string(machine::profile().userName);
  EXPECT_TRUE(std::filesystem::is_directory(m.root() + "/drive_c/users/" + user + "/AppData/Roaming"));
  EXPECT_TRUE(std::filesystem::is_directory(m.root() + "/drive_c/users/" + user + "/Desktop"));
  EXPECT_TRUE(std::filesystem::is_directory(m.root() + "/drive_c/windows"));
  struct stat st{};
  ASSERT_EQ(::stat((m.root() + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(machine::appDataDir(), L"C:\\users\\" + machine::userName() + L"\\AppData\\Roaming");
  EXPECT_EQ(machine::desktopDir(), L"C:\\users\\" + machine::userName() + L"\\Desktop");
}

// Without a profile: code page 936, a reported version of 6.2 alongside a real 10 build 19045, and
// exactly two drives, a fixed C: and a remote Z: mapped to the host's "/".
TEST(MachineRoot, DefaultsWithoutProfile) {
  TestMachine m;
  machine::Profile p = machine::profile();
  EXPECT_EQ(p.codePage, 936u);
  EXPECT_EQ(p.reportedMajor, 6);
  EXPECT_EQ(p.reportedMinor, 2);
  EXPECT_EQ(p.realMajor, 10);
  EXPECT_EQ(p.realBuild, 19045);
  ASSERT_EQ(p.drives.size(), 2u);
  EXPECT_EQ(p.drives[0].letter, L'C');
  EXPECT_EQ(p.drives[0].type, machine::DriveType::Fixed);
  EXPECT_EQ(p.drives[1].letter, L'Z');
  EXPECT_EQ(p.drives[1].hostFolder, "/");
  EXPECT_EQ(p.drives[1].type, machine::DriveType::Remote);
}

TEST(MachineRoot, ProfileDrivesAndSystem) {
  TestMachine m(
      "[system]\nreal_version=10.0\nreal_build=22631\ncodepage=1252\nuser=alice\narchitecture=x86\n"
      "[drive C]\npath=drive_c\ntype=fixed\nfilesystem=NTFS\nssd=0\nquota_mib=50000\n"
      "[drive D]\npath=disks/d\ntype=fixed\nfilesystem=NTFS\nssd=1\n"
      "[drive E]\npath=/nonexistent-removable\ntype=removable\n");
  machine::Profile p = machine::profile();
  EXPECT_EQ(p.realBuild, 22631);
  EXPECT_EQ(p.codePage, 1252u);
  EXPECT_EQ(p.architecture, "x86");
  EXPECT_EQ(machine::userName(), L"alice");
  // Z: is appended after the profile's own drives, so the profile order C, D, E is kept at indices
  // 0 to 2.
  ASSERT_EQ(p.drives.size(), 4u);  // C, D, E and the implicit Z
  // quotaMiB, fileSystem and solidState are optional and are set only because the profile names
  // them.
  EXPECT_EQ(*p.drives[0].quotaMiB, 50000u);
  EXPECT_EQ(*p.drives[1].fileSystem, L"NTFS");
  EXPECT_TRUE(*p.drives[1].solidState);
  EXPECT_EQ(p.drives[1].hostFolder, m.root() + "/disks/d");
  EXPECT_TRUE(std::filesystem::is_directory(m.root() + "/disks/d"));
  EXPECT_EQ(p.drives[2].type, machine::DriveType::Removable);
  EXPECT_TRUE(std::filesystem::is_directory(m.root() + "/drive_c/users/alice/Desktop"));
}

TEST(Paths, WindowsToHost) {
  TestMachine m("[drive C]\npath=drive_c\n[drive D]\npath=d\n");
  std::string c = m.root() + "/drive_c", d = m.root() + "/d";
  struct Case {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"C:\\a\\b.txt", c + "/a/b.txt"},
      {L"c:/a/b.txt", c + "/a/b.txt"},
      {L"D:\\tessaro\\Corvane9\\", d + "/tessaro/Corvane9/"},
      {L"D:\\x\\\\qrhost.exe", d + "/x/qrhost.exe"},  // doubled backslash accepted
      {L"C:", c},
      {L"C:\\", c},
      {L"\\\\?\\C:\\a", c + "/a"},
      {L"C:\\a\\..\\..\\..\\etc", c + "/etc"},  // ".." never leaves the drive
      {L"Q:\\nothing", ""},                    // unknown drive
      {L"relative\\path", ""},
      {L"", ""},
      {L"C:\\\x4E2D\x6587", c + "/\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const auto& x : cases) EXPECT_EQ(machine::toHostPath(x.in), x.out) << std::string(x.in.begin(), x.in.end());
}

TEST(Paths, HostToWindowsUsesDeepestDrive) {
  // D's folder lies inside C's, so a host path under drive_c/inner must map to D:, the drive whose
  // folder matches most deeply.
  TestMachine m("[drive C]\npath=drive_c\n[drive D]\npath=drive_c/inner\n");
  EXPECT_EQ(machine::toWindowsPath(m.root() + "/drive_c/a/b"), L"C:\\a\\b");
  EXPECT_EQ(machine::toWindowsPath(m.root() + "/drive_c/inner/x"), L"D:\\x");
  EXPECT_EQ(machine::toWindowsPath(m.root() + "/drive_c"), L"C:\\");
  // A host path outside every drive folder goes through the implicit Z: drive. A drive root maps
  // to "C:\" and a trailing slash is kept as a trailing backslash.
  EXPECT_EQ(machine::toWindowsPath("/usr/bin/env"), L"Z:\\usr\\bin\\env");
  EXPECT_EQ(machine::toWindowsPath(m.root() + "/drive_c/a/"), L"C:\\a\\");
}

TEST(Paths, NoHostDriveWhenProfileSaysNone) {
  // host_drive=none removes Z: in both directions, so a host path outside the drives has no
  // Windows name.
  TestMachine m("[system]\nhost_drive=none\n[drive C]\npath=drive_c\n");
  EXPECT_EQ(machine::toWindowsPath("/usr/bin/env"), L"");
  EXPECT_EQ(machine::toHostPath(L"Z:\\usr"), "");
}

TEST(Paths, RoundTrip) {
  TestMachine m;
  for (std::wstring p : {L"C:\\users\\x\\Desktop\\a b.lnk", L"C:\\tessaro\\Corvane9\\qrhost.exe"}) {
    // For paths under a drive, mapping to the host and back must give back the same string
    // exactly.
    EXPECT_EQ(machine::toWindowsPath(machine::toHostPath(p)), p);
  }
}

TEST(TickCount, MonotonicAndInjectable) {
  std::uint32_t a = machine::tickCount();
  std::uint32_t b = machine::tickCount();
  EXPECT_LE(a, b);
  // An injected source replaces the clock. Passing nullptr restores the real count, which is then
  // checked only to differ from the injected value.
  machine::setTickSourceForTest([] { return 4242u; });
  EXPECT_EQ(machine::tickCount(), 4242u);
  machine::setTickSourceForTest(nullptr);
  EXPECT_NE(machine::tickCount(), 4242u);
}

TEST(ModulePath, OverridableAndOtherwiseTheRealProgram) {
  TestMachine m;
  std::wstring real = machine::modulePath();
  // The real program lives outside the machine's drive folders, so its path is reported through
  // Z:. An empty override restores it.
  EXPECT_EQ(real.substr(0, 3), L"Z:\\");
  machine::setModulePathForTest(L"C:\\dl\\corvane9_a.exe");
  EXPECT_EQ(machine::modulePath(), L"C:\\dl\\corvane9_a.exe");
  machine::setModulePathForTest(L"");
  EXPECT_EQ(machine::modulePath(), real);
}

TEST(Network, ProfileDecides) {
  {
    // The network key alone decides the connected state, in both directions.
    TestMachine m("[system]\nnetwork=disconnected\n");
    EXPECT_FALSE(machine::isNetworkConnected());
  }
  {
    TestMachine m("[system]\nnetwork=connected\n");
    EXPECT_TRUE(machine::isNetworkConnected());
  }
}

// Aliases match in any case: i386 and i686 give x86, x64 and x86_64 give amd64, and AArch64 gives
// arm64. Each is taken without a log line.
TEST(MachineProfile, ArchitectureSpellings) {
  struct Case {
    std::string written, taken;
  } cases[] = {
      {"x86", "x86"},     {"X86", "x86"},       {"i386", "x86"},   {"I686", "x86"},
      {"amd64", "amd64"}, {"AMD64", "amd64"},   {"x64", "amd64"},  {"X64", "amd64"},
      {"x86_64", "amd64"}, {"X86_64", "amd64"}, {"arm64", "arm64"}, {"AArch64", "arm64"},
      {"ia64", "ia64"},   {"IA64", "ia64"},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    TestMachine m("[system]\narchitecture=" + c.written + "\n");
    EXPECT_EQ(machine::profile().architecture, c.taken) << c.written;
    EXPECT_FALSE(log.containsPrefix(L"machine.ini")) << c.written;
  }
}

TEST(MachineProfile, BooleansAndNamesInTheUsualSpellings) {
  // Booleans and names parse case-insensitively. product_type=SERVER clears workstation, and file
  // systems are stored in canonical case (ntfs becomes NTFS, exfat becomes exFAT).
  TestMachine m(
      "[system]\nserver_r2=Yes\nproduct_type=SERVER\nnetwork=Disconnected\n"
      "[drive C]\ntype=FIXED\nfilesystem=ntfs\nssd=true\n"
      "[drive D]\ntype=Removable\nfilesystem=exfat\nssd=off\n");
  machine::Profile p = machine::profile();
  EXPECT_TRUE(p.serverR2);
  EXPECT_FALSE(p.workstation);
  EXPECT_FALSE(machine::isNetworkConnected());
  ASSERT_GE(p.drives.size(), 2u);
  EXPECT_EQ(p.drives[0].type, machine::DriveType::Fixed);
  EXPECT_EQ(*p.drives[0].fileSystem, L"NTFS");
  EXPECT_TRUE(*p.drives[0].solidState);
  EXPECT_EQ(p.drives[1].type, machine::DriveType::Removable);
  EXPECT_EQ(*p.drives[1].fileSystem, L"exFAT");
  EXPECT_FALSE(*p.drives[1].solidState);
}

// A value the profile cannot take is reported once, with the value used instead.
TEST(MachineProfile, ValuesItCannotTakeAreLoggedOnceWithTheValueUsed) {
  // Each bad value falls back to a default: code page 936, build 19045, version 10.0, workstation,
  // network "detected", drive type fixed, no solid-state flag and no quota. Architecture falls
  // back to a value that is not fixed, so its expected log line is built from p.architecture.
  LogRecorder log;
  TestMachine m(
      "[system]\narchitecture=sparc\ncodepage=klingon\nreal_build=22k\nreal_version=ten\n"
      "server_r2=perhaps\nnetwork=sometimes\nproduct_type=desktop\n"
      "[drive C]\ntype=floppy\nssd=maybe\nquota_mib=lots\n");
  machine::Profile p = machine::profile();
  // Defaults (or the host's value) are used.
  EXPECT_EQ(p.codePage, 936u);
  EXPECT_EQ(p.realBuild, 19045);
  EXPECT_EQ(p.realMajor, 10);
  EXPECT_FALSE(p.serverR2);
  EXPECT_TRUE(p.workstation);
  EXPECT_EQ(p.network, "detected");
  ASSERT_FALSE(p.drives.empty());
  EXPECT_EQ(p.drives[0].type, machine::DriveType::Fixed);
  EXPECT_FALSE(p.drives[0].solidState.has_value());
  EXPECT_FALSE(p.drives[0].quotaMiB.has_value());
  EXPECT_FALSE(p.architecture.empty());

  // More questions about the machine add no more lines.
  machine::profile();
  machine::ansiCodePage();
  machine::toHostPath(L"C:\\x");
  const std::wstring expected[] = {
      L"machine.ini [system] architecture=\"sparc\" cannot be taken; using \"" + utf8ToWide(p.architecture) + L"\"",
      L"machine.ini [system] codepage=\"klingon\" cannot be taken; using \"936\"",
      L"machine.ini [system] real_build=\"22k\" cannot be taken; using \"19045\"",
      L"machine.ini [system] real_version=\"ten\" cannot be taken; using \"10.0\"",
      L"machine.ini [system] server_r2=\"perhaps\" cannot be taken; using \"0\"",
      L"machine.ini [system] network=\"sometimes\" cannot be taken; using \"detected\"",
      L"machine.ini [system] product_type=\"desktop\" cannot be taken; using \"workstation\"",
      L"machine.ini [drive C] type=\"floppy\" cannot be taken; using \"fixed\"",
      L"machine.ini [drive C] ssd=\"maybe\" cannot be taken; using \"the host's\"",
      L"machine.ini [drive C] quota_mib=\"lots\" cannot be taken; using \"none\"",
  };
  for (const auto& line : expected) EXPECT_EQ(log.count(line), 1) << wideToUtf8(line);
}

TEST(MachineProfile, CodePageWithoutConverterFallsBackTo936) {
  LogRecorder log;
  // 12345 parses as a number, but without a converter for that code page it falls back to 936,
  // with one log line.
  TestMachine m("[system]\ncodepage=12345\n");
  EXPECT_EQ(machine::ansiCodePage(), 936u);
  EXPECT_EQ(log.count(L"machine.ini [system] codepage=\"12345\" cannot be taken; using \"936\""), 1);
}

// The profile as the README shows it, comments after the values included.
TEST(MachineProfile, CommentsAfterValuesAreNotPartOfThem) {
  LogRecorder log;
  // Text after a semicolon, and the blanks before it, are dropped from the value. No "machine.ini"
  // log line means every value, including the relative drive path, was taken as written.
  TestMachine m(
      "[system]\n"
      "reported_version=6.2     ; what the system tells a program without a manifest\n"
      "real_version=10.0\n"
      "real_build=22631        ; Windows 11\n"
      "product_type=workstation ; or server\n"
      "architecture=amd64       ; x86, arm64, ia64\n"
      "codepage=932             ; the ANSI code page\n"
      "network=disconnected     ; connected, disconnected\n"
      "user=alice               ; default: the host user\n"
      "[drive D]\n"
      "path=drive_d             ; relative to the machine root, or absolute\n"
      "type=fixed               ; removable, remote, cdrom\n"
      "filesystem=NTFS          ; default: from the host\n"
      "ssd=1                    ; default: from the host\n"
      "quota_mib=20000          ; free space = quota - bytes used in the folder\n");
  machine::Profile p = machine::profile();
  EXPECT_EQ(p.reportedMajor, 6);
  EXPECT_EQ(p.reportedMinor, 2);
  EXPECT_EQ(p.realBuild, 22631);
  EXPECT_TRUE(p.workstation);
  EXPECT_EQ(p.architecture, "amd64");
  EXPECT_EQ(p.codePage, 932u);
  EXPECT_FALSE(machine::isNetworkConnected());
  EXPECT_EQ(machine::userName(), L"alice");
  const machine::Drive* d = machine::findDrive(L'D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->hostFolder, m.root() + "/drive_d");
  EXPECT_EQ(d->type, machine::DriveType::Fixed);
  EXPECT_EQ(*d->fileSystem, L"NTFS");
  EXPECT_TRUE(*d->solidState);
  EXPECT_EQ(*d->quotaMiB, 20000u);
  EXPECT_FALSE(log.containsPrefix(L"machine.ini"));
}
