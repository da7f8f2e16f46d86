/*
 * Tests for the disk helpers in helper::disk. They cover fixed-drive listing, best-drive choice
 * and scoring, free and usable space, solid-state detection, install-path checks and desktop
 * shortcuts. Each test builds a TestMachine from an INI profile written by profileOf, so drive
 * type, file system, solid-state flag and quota come from the profile rather than the host.
 * Shortcut tests read the written .lnk back two ways: through
 * utility::usystem::resolveShortcutFromFile and through utility::shelllink::decode. Log output is
 * checked through a LogRecorder that is live while the call runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"
#include "utility/disk.h"
#include "utility/machine.h"
#include "utility/shell_link.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

struct DriveSpec {
  // Only the letter is required, so a bare letter such as {'E'} describes a fixed drive that
  // leaves file system, solid-state flag and quota to the profile's defaults.
  DriveSpec(char l, std::string t = "fixed", std::string fs = "", int s = -1, long q = -1)
      : letter(l), type(std::move(t)), fileSystem(std::move(fs)), ssd(s), quotaMiB(q) {}
  char letter;
  std::string type;
  std::string fileSystem;  // empty: none in the profile
  int ssd;                 // -1: not in the profile
  long quotaMiB;           // -1: no quota
};

// Writes one "[drive X]" section per spec, in the order given, and omits each key whose field
// holds its sentinel (empty or -1). For example {'D', "removable"} yields "[drive
// D]\ntype=removable\n" and nothing more.
std::string profileOf(const std::vector<DriveSpec>& drives) {
  std::string ini;
  for (const auto& d : drives) {
    ini += std::string("[drive ") + d.letter + "]\n";
    ini += "type=" + d.type + "\n";
    if (!d.fileSystem.empty()) ini += "filesystem=" + d.fileSystem + "\n";
    if (d.ssd >= 0) ini += "ssd=" + std::to_string(d.ssd) + "\n";
    if (d.quotaMiB >= 0) ini += "quota_mib=" + std::to_string(d.quotaMiB) + "\n";
  }
  return ini;
}

}  // namespace

TEST(DiskDrives, FixedDrivesInLetterOrder) {
  // The profile lists E before C and mixes in removable, cdrom and remote drives. The expected
  // result therefore requires that only fixed drives be returned, as "X:\" roots sorted by letter.
  TestMachine m(profileOf({{'E'}, {'C'}, {'D', "removable"}, {'F', "cdrom"}, {'G', "remote"}}));
  EXPECT_EQ(helper::disk::enumFixedDrives(), (std::vector<std::wstring>{L"C:\\", L"E:\\"}));
}

// Quotas stand in for free MiB. An SSD is preferred only above 17 GiB (17408 MiB): 17408 gets no
// bonus and loses to a 20000 MiB hard disk, while 17409 wins against 50000. exFAT scores 0, so
// even a 100 MiB NTFS drive beats it. On equal scores the earlier letter wins.
TEST(DiskChoice, BestDriveTable) {
  struct Case {
    const char* what;
    std::vector<DriveSpec> drives;
    std::wstring best;
    bool ssd;
  } cases[] = {
      {"SSD above 17 GiB beats a larger hard disk",
       {{'C', "fixed", "NTFS", 0, 50000}, {'D', "fixed", "NTFS", 1, 20000}}, L"D:\\", true},
      {"SSD at 17000 MiB loses to the hard disk",
       {{'C', "fixed", "NTFS", 0, 50000}, {'D', "fixed", "NTFS", 1, 17000}}, L"C:\\", false},
      {"SSD at exactly 17408 MiB gets no bonus",
       {{'C', "fixed", "NTFS", 0, 20000}, {'D', "fixed", "NTFS", 1, 17408}}, L"C:\\", false},
      {"SSD at 17409 MiB gets the bonus",
       {{'C', "fixed", "NTFS", 0, 50000}, {'D', "fixed", "NTFS", 1, 17409}}, L"D:\\", true},
      {"two SSDs compare by free space",
       {{'C', "fixed", "NTFS", 1, 30000}, {'D', "fixed", "FAT32", 1, 40000}}, L"D:\\", true},
      {"exFAT is never chosen over a usable drive",
       {{'C', "fixed", "NTFS", 0, 100}, {'D', "fixed", "exFAT", 1, 90000}}, L"C:\\", false},
      {"equal scores keep the earlier drive",
       {{'C', "fixed", "NTFS", 0, 1000}, {'D', "fixed", "NTFS", 0, 1000}}, L"C:\\", false},
      {"all drives score 0: the first one",
       {{'C', "fixed", "exFAT", 0, 5000}, {'D', "fixed", "ReFS", 0, 5000}}, L"C:\\", false},
      {"removable drives are not candidates",
       {{'C', "fixed", "NTFS", 0, 100}, {'D', "removable", "NTFS", 1, 90000}}, L"C:\\", false},
  };
  for (const auto& c : cases) {
    TestMachine m(profileOf(c.drives));
    // Starting the flag at the opposite of the expected value proves that getMaxFreeSpaceDrive
    // writes it, even in the all-zero case where the first drive is chosen.
    bool ssd = !c.ssd;
    EXPECT_EQ(helper::disk::getMaxFreeSpaceDrive(ssd), c.best) << c.what;
    EXPECT_EQ(ssd, c.ssd) << c.what;
  }
}

// With no fixed drive there is no candidate. The root is empty and the in/out flag keeps its prior
// value instead of being reset.
TEST(DiskChoice, NoFixedDriveGivesEmptyRootAndKeepsFlag) {
  TestMachine m(profileOf({{'C', "remote"}}));
  bool ssd = true;
  EXPECT_EQ(helper::disk::getMaxFreeSpaceDrive(ssd), L"");
  EXPECT_TRUE(ssd);
}

// A hard disk scores its free MiB (50000). An SSD above 17408 MiB scores a thousand times its free
// MiB (20000 gives 20000000). An SSD at or below that line scores plain MiB (17000) but still sets
// the flag. An exFAT drive or an unknown letter scores 0 and leaves the flag as it was.
TEST(DiskScore, ScoresOfSingleDrives) {
  TestMachine m(profileOf({{'C', "fixed", "NTFS", 0, 50000},
                           {'D', "fixed", "NTFS", 1, 20000},
                           {'E', "fixed", "exFAT", 1, 30000},
                           {'F', "fixed", "FAT32", 1, 17000}}));
  bool ssd = false;
  EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"C:\\", ssd), 50000.0);
  EXPECT_FALSE(ssd);
  EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"D:\\", ssd), 20000000.0);
  EXPECT_TRUE(ssd);
  ssd = false;
  EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"E:\\", ssd), 0.0);
  EXPECT_FALSE(ssd);  // unchanged for an unusable file system
  EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"F:\\", ssd), 17000.0);
  EXPECT_TRUE(ssd);
  ssd = true;
  EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"Q:\\", ssd), 0.0);  // no such drive
  EXPECT_TRUE(ssd);
}

// Free space equals the quota minus the bytes of all files under the drive folder. Writing 10 MiB
// to a 100 MiB quota leaves 90, whatever path on C: is asked about. A further 95 MiB (105 used)
// gives 0, not a negative number. The drive letter matches in either case. An unknown drive or a
// string that is not a path gives 0.
TEST(DiskSpace, QuotaCountsTheBytesAlreadyInTheDrive) {
  TestMachine m(profileOf({{'C', "fixed", "NTFS", 0, 100}}));
  EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"C:\\"), 100.0);
  m.writeFile(L"C:\\sub\\ten.bin", std::string(10 * 1048576, 'x'));
  EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"C:\\any\\path\\at\\all"), 90.0);
  m.writeFile(L"C:\\sub\\more.bin", std::string(95 * 1048576, 'x'));
  EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"c:\\"), 0.0);
  EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"Q:\\"), 0.0);
  EXPECT_DOUBLE_EQ(helper::disk::getFreeSpaceMB(L"x"), 0.0);
}

// Only a volume root has its file system checked, and an exFAT root reports 0 usable MiB.
TEST(DiskSpace, UsableSpaceAsksTheFileSystemOfVolumeRootsOnly) {
  TestMachine m(profileOf({{'C', "fixed", "NTFS", 0, 500}, {'E', "fixed", "exFAT", 0, 700}}));
  EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"C:\\"), 500.0);
  EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"E:\\"), 0.0);
  // For a longer path the name cannot be read, so the free space counts.
  EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"E:\\games\\"), 700.0);
}

// The profile's ssd key decides, for any path on the drive and for a bare "c:" in lower case. An
// unknown letter or an empty string counts as not solid state.
TEST(DiskSsd, ProfileDecidesOtherwiseNotSolidStateWithoutDevice) {
  TestMachine m(profileOf({{'C', "fixed", "NTFS", 1}, {'D', "fixed", "NTFS", 0}}));
  EXPECT_TRUE(helper::disk::isSSD(L"C:\\some\\folder"));
  EXPECT_TRUE(helper::disk::isSSD(L"c:"));
  EXPECT_FALSE(helper::disk::isSSD(L"D:\\"));
  EXPECT_FALSE(helper::disk::isSSD(L"Q:\\"));
  EXPECT_FALSE(helper::disk::isSSD(L""));
}

// F has a quota of 0, so it has no free space. Forward slashes, doubled separators, surrounding
// blanks, lower case and bare "D:" are all accepted. Reserved characters (* ? < > | " and a second
// colon), a component that is only a blank, UNC paths and a missing colon are rejected.
TEST(DiskInstallPath, ValidationTable) {
  TestMachine m(profileOf({{'C', "fixed", "NTFS", 0, 100}, {'D', "fixed", "NTFS", 0, 100}, {'F', "fixed", "NTFS", 0, 0}}));
  struct Case {
    std::wstring path;
    bool valid;
  } cases[] = {
      {L"D:/Games//Corvane9/", true},
      {L"D:\\Games\\Corvane9", true},
      {L"  D:\\Games  ", true},
      {L"D:\\", true},
      {L"D:", true},
      {L"d:\\games\\", true},
      {L"D:\\Ga*mes", false},
      {L"D:\\Games\\ \\x", false},
      {L"D:\\a?b", false},
      {L"D:\\a<b>", false},
      {L"D:\\a|b", false},
      {L"D:\\a\"b", false},
      {L"D:\\a:b", false},
      {L"Q:\\Games", false},   // no such drive
      {L"F:\\Games", false},   // no free space
      {L"D", false},
      {L"", false},
      {L"\\\\server\\share", false},
      {L"Dx\\Games", false},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::disk::isValidInstallPath(c.path), c.valid) << c.path;
}

TEST(DiskShortcut, WrittenLinkReadsBackWithAllFields) {
  // The profile sets the user name, which decides the Desktop folder where the .lnk is expected.
  TestMachine m("[system]\nuser=bob\n");
  m.writeFile(L"C:\\emu\\qrhost.exe", "bin");
  helper::disk::createShortcut(L"Game One", L"C:\\emu\\icons\\game.ico", L"C:\\emu\\", L"C:\\emu\\qrhost.exe",
                               L"package=com.example.game");
  std::wstring file = L"C:\\users\\bob\\Desktop\\Game One.lnk";
  std::wstring target;
  EXPECT_EQ(utility::usystem::resolveShortcutFromFile(file, target), 0);
  EXPECT_EQ(target, L"C:\\emu\\qrhost.exe");
  utility::shelllink::ShellLink link;
  // decode parses the raw bytes independently of resolveShortcutFromFile, so every stored field
  // (arguments, working folder, icon) is checked, not just the target.
  ASSERT_TRUE(utility::shelllink::decode(m.readFile(file), link));
  EXPECT_EQ(link.targetPath, L"C:\\emu\\qrhost.exe");
  EXPECT_EQ(link.arguments, L"package=com.example.game");
  EXPECT_EQ(link.workingFolder, L"C:\\emu\\");
  EXPECT_EQ(link.iconLocation, L"C:\\emu\\icons\\game.ico");
  EXPECT_EQ(link.iconIndex, 0);
}

TEST(DiskShortcut, EmptyArgumentsAndReplacingAnExistingLink) {
  TestMachine m;
  std::wstring file = utility::ufile::getDesktopDir() + L"\\Corvane模拟器9.lnk";
  // The file is filled beforehand with longer non-link text, so a successful decode shows that the
  // new link took the file's place.
  m.writeFile(file, "not a link at all, and longer than the link will be ....................................");
  helper::disk::createShortcut(L"Corvane模拟器9", L"C:\\模拟器\\i.ico", L"C:\\模拟器\\", L"C:\\模拟器\\qrhost.exe", L"");
  std::string bytes = m.readFile(file);
  utility::shelllink::ShellLink link;
  ASSERT_TRUE(utility::shelllink::decode(bytes, link));
  EXPECT_EQ(link.arguments, L"");
  // Byte 20 is the first byte of the LinkFlags field in the Shell Link header, and 0x20 is
  // HasArguments. An empty argument string must not set it.
  EXPECT_EQ(bytes[20] & 0x20, 0) << "HasArguments must be clear";
  std::wstring target;
  EXPECT_EQ(utility::usystem::resolveShortcutFromFile(file, target), 0);
  EXPECT_EQ(target, L"C:\\模拟器\\qrhost.exe");  // through the ANSI code page 936
}

// A name containing path separators is refused. No .lnk appears outside the Desktop, and a log
// line starts with the name in brackets.
TEST(DiskShortcut, NameThatIsAPathIsRefused) {
  TestMachine m;
  LogRecorder log;
  helper::disk::createShortcut(L"..\\..\\escape", L"", L"C:\\", L"C:\\x.exe", L"");
  EXPECT_FALSE(utility::ufile::fileExists(L"C:\\users\\escape.lnk"));
  EXPECT_TRUE(log.containsPrefix(L"shortcut name [..\\..\\escape]"));
}

TEST(DiskShortcut, MissingDesktopLogsStepTwo) {
  TestMachine m;
  // Deleting the Desktop's host folder makes the shortcut step fail, and the failure is logged
  // with its step number.
  testing_support::removeTree(m.host(utility::ufile::getDesktopDir()));
  LogRecorder log;
  helper::disk::createShortcut(L"x", L"", L"C:\\", L"C:\\x.exe", L"");
  EXPECT_TRUE(log.contains(L"install 2 of create shortcut failed!"));
}

// Any spelling is reported in canonical case. Only NTFS and FAT32 count as usable: exFAT, ReFS and
// FAT give 0 both as usable space and as score. With ssd=0 the score equals the usable MiB.
TEST(DiskProfileSpellings, FileSystemNamesInAnyCaseAreReportedAsWindowsSpellsThem) {
  struct Case {
    std::string written;
    std::wstring reported;
    double usableMiB;
  } cases[] = {
      {"ntfs", L"NTFS", 300.0},   {"Ntfs", L"NTFS", 300.0},   {"NTFS", L"NTFS", 300.0},
      {"fat32", L"FAT32", 300.0}, {"Fat32", L"FAT32", 300.0}, {"exfat", L"exFAT", 0.0},
      {"EXFAT", L"exFAT", 0.0},   {"refs", L"ReFS", 0.0},     {"fat", L"FAT", 0.0},
  };
  for (const auto& c : cases) {
    TestMachine m("[drive C]\ntype=fixed\nssd=0\nquota_mib=300\nfilesystem=" + c.written + "\n");
    std::wstring name;
    ASSERT_TRUE(helper::disk::getVolumeFileSystem(L"C:\\", name)) << c.written;
    EXPECT_EQ(name, c.reported) << c.written;
    EXPECT_DOUBLE_EQ(helper::disk::getUsableFreeSpaceMB(L"C:\\"), c.usableMiB) << c.written;
    bool ssd = false;
    EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"C:\\", ssd), c.usableMiB) << c.written;
  }
}

TEST(DiskProfileSpellings, SolidStateFlagTakesTheUsualBooleanWords) {
  struct Case {
    std::string written;
    bool ssd;
  } cases[] = {
      {"1", true},     {"true", true},   {"TRUE", true},  {"yes", true},  {"Yes", true}, {"on", true},
      {"ON", true},    {"0", false},     {"false", false}, {"False", false}, {"no", false}, {"NO", false},
      {"off", false},  {"Off", false},
  };
  for (const auto& c : cases) {
    // A quota of 20000 MiB is above 17408, so a solid-state reading multiplies the score by 1000.
    // A case-insensitive boolean word therefore changes the score as well as isSSD.
    TestMachine m("[drive C]\ntype=fixed\nfilesystem=NTFS\nquota_mib=20000\nssd=" + c.written + "\n");
    EXPECT_EQ(helper::disk::isSSD(L"C:\\"), c.ssd) << c.written;
    bool ssd = !c.ssd;
    EXPECT_DOUBLE_EQ(helper::disk::getDriveScore(L"C:\\", ssd), c.ssd ? 20000000.0 : 20000.0) << c.written;
    EXPECT_EQ(ssd, c.ssd) << c.written;
  }
}
