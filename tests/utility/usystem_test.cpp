/*
 * Tests usystem's view of the machine as the TestMachine profile's [system] section sets it up:
 * Windows version codes and names, build number, and the 64-bit and Vista checks. It also checks
 * GUID text, named mutexes backed by lock files under the run folder, and the bring-to-front
 * handler. openUrl and restartComputer start programs looked up in PATH; PathRecorders puts shell
 * scripts there that write their arguments to a file the test then reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "support/test_machine.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/registry.h"
#include "utility/usystem.h"

using namespace utility;
using testing_support::TestMachine;

namespace {

// Prefixes the [system] section header, so each case only lists its keys.
std::string systemProfile(const std::string& lines) { return "[system]\n" + lines; }

// Launched programs run on their own, so this polls up to 500 times 10 ms, about 5 s, for the
// exact content.
bool waitForFile(TestMachine& m, const std::wstring& path, const std::string& content) {
  for (int i = 0; i < 500; ++i) {
    if (m.readFile(path) == content) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Puts recorder programs (shell scripts) first in PATH for one test.
class PathRecorders {
 public:
  // PATH is saved, then set to the recorder folder followed by /usr/bin and /bin, where the
  // scripts find mv; the destructor puts the old value back.
  explicit PathRecorders(TestMachine& m) : m_(m) {
    const char* p = std::getenv("PATH");
    old_ = p != nullptr ? p : "";
    folder_ = m.host(L"C:\\recorders");
    ::setenv("PATH", (folder_ + ":/usr/bin:/bin").c_str(), 1);
  }
  ~PathRecorders() { ::setenv("PATH", old_.c_str(), 1); }
  // The program writes its arguments to C:\<name>.txt and exits with code.
  void add(const std::string& name, int code = 0) {
    // The script writes to a .tmp file and renames it, so waitForFile never sees half-written
    // text.
    std::wstring out = L"C:\\" + utf8ToWide(name) + L".txt";
    std::string host = m_.host(out);
    m_.writeFile(L"C:\\recorders\\" + utf8ToWide(name),
                 "#!/bin/sh\necho \"$@\" > " + host + ".tmp\nmv " + host + ".tmp " + host + "\nexit " +
                     std::to_string(code) + "\n");
    ::chmod((folder_ + "/" + name).c_str(), 0755);
  }

 private:
  TestMachine& m_;
  std::string old_;
  std::string folder_;
};

}  // namespace

TEST(OsName, ReleaseTable) {
  struct Case {
    std::string profile;
    int code;
    std::wstring name;
  } cases[] = {
      {"reported_version=4.0\n", 1, L"Microsoft windows XP Older"},
      {"reported_version=5.0\n", 2, L"Microsoft Windows 2000"},
      {"reported_version=5.1\n", 3, L"Microsoft Windows XP"},
      {"reported_version=5.2\narchitecture=amd64\n", 4, L"Microsoft Windows XP Professional x64 Edition"},
      {"reported_version=5.2\narchitecture=x86\n", 5, L"Microsoft Windows Server 2003"},
      {"reported_version=5.2\nproduct_type=server\narchitecture=amd64\n", 5, L"Microsoft Windows Server 2003"},
      {"reported_version=5.2\nproduct_type=server\nserver_r2=1\n", 6, L"Microsoft Windows Server 2003 R2"},
      {"reported_version=6.0\n", 7, L"Microsoft Windows Vista"},
      {"reported_version=6.0\nproduct_type=server\n", 8, L"Microsoft Windows Server 2008"},
      {"reported_version=6.1\nproduct_type=server\n", 9, L"Microsoft Windows Server 2008 R2"},
      {"reported_version=6.1\n", 10, L"Microsoft Windows 7"},
      {"reported_version=6.2\nreal_version=6.2\n", 12, L"Microsoft Windows 8.0"},
      {"reported_version=6.2\nreal_version=6.3\n", 14, L"Microsoft Windows 8.1"},
      {"reported_version=6.2\nreal_version=10.0\nreal_build=19045\n", 18, L"Microsoft Windows 10"},
      {"reported_version=6.2\nreal_version=10.0\nreal_build=22631\n", 19, L"Microsoft Windows 11"},
      {"reported_version=6.2\nreal_version=10.0\nreal_build=22000\n", 19, L"Microsoft Windows 11"},
      {"reported_version=6.2\nreal_version=10.0\nreal_build=21999\n", 18, L"Microsoft Windows 10"},
      {"reported_version=5.3\n", 0, L""},
      {"reported_version=6.3\n", 0, L""},
      {"reported_version=10.0\n", 0, L"未知操作系统"},
      {"reported_version=3.1\n", 0, L"未知操作系统"},
  };
  for (const auto& c : cases) {
    TestMachine m(systemProfile(c.profile));
    std::wstring name = L"previous";
    EXPECT_EQ(usystem::getOSName(name), c.code) << c.profile;
    EXPECT_EQ(name, c.name) << c.profile;
    EXPECT_EQ(usystem::isWin11(), c.code == 19) << c.profile;
  }
}

// A TestMachine without a profile reports code 18 and build 19045.
TEST(OsName, DefaultMachineIsWindows10Build19045) {
  TestMachine m;
  std::wstring name;
  EXPECT_EQ(usystem::getOSName(name), 18);
  EXPECT_EQ(usystem::getCurrentBuild(), L"19045");
  EXPECT_TRUE(usystem::isVistaOrLater());
}

// Once CurrentBuild is gone, version 10.0 falls back to code 18 and the build reads as empty. The
// 22-character value needs 46 bytes with its zero, more than the 32-byte buffer, while "22631"
// needs 12 and reads back.
TEST(OsName, UnreadableCurrentBuildKeepsWindows11AsWindows10) {
  TestMachine m(systemProfile("real_version=10.0\nreal_build=22631\n"));
  EXPECT_TRUE(usystem::isWin11());  // the run has put the profile's build in place
  // Then the key loses the value.
  reg::HKEY key = 0;
  ASSERT_EQ(reg::RegOpenKeyW(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key), 0);
  ASSERT_EQ(reg::RegDeleteValueW(key, L"CurrentBuild"), 0);
  reg::RegCloseKey(key);
  std::wstring name;
  EXPECT_EQ(usystem::getOSName(name), 18);
  EXPECT_EQ(usystem::getCurrentBuild(), L"");
  // A value too long for the 32-byte buffer cannot be read either.
  ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                               L"CurrentBuild", L"22631.0000000000000000"));
  EXPECT_EQ(usystem::getCurrentBuild(), L"");
  EXPECT_FALSE(usystem::isWin11());
  ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                               L"CurrentBuild", L"22631"));
  EXPECT_TRUE(usystem::isWin11());
}

// Each run takes the machine as its profile says now: the build of the previous run
// left in the registry does not decide.
TEST(OsName, ProfileChangedBetweenRunsHolds) {
  TestMachine m(systemProfile("real_version=10.0\nreal_build=19045\n"));
  std::wstring name;
  EXPECT_EQ(usystem::getOSName(name), 18);
  EXPECT_EQ(usystem::getCurrentBuild(), L"19045");

  // Rewrites machine.ini in the machine root and calls machine::reload, so the next call reads the
  // new profile. The stored CurrentBuild then follows the profile in both directions.
  auto rewrite = [&m](const std::string& profile) {
    std::FILE* f = std::fopen((m.root() + "/machine.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(profile.c_str(), f);
    std::fclose(f);
    machine::reload();  // the next run reads the profile again
  };
  rewrite(systemProfile("real_version=10.0\nreal_build=22631\n"));
  EXPECT_EQ(usystem::getOSName(name), 19);
  EXPECT_EQ(name, L"Microsoft Windows 11");
  EXPECT_EQ(usystem::getCurrentBuild(), L"22631");
  std::wstring stored;
  EXPECT_TRUE(reg::readString(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                              L"CurrentBuild", stored));
  EXPECT_EQ(stored, L"22631");

  rewrite(systemProfile("real_version=10.0\nreal_build=19045\n"));
  EXPECT_EQ(usystem::getOSName(name), 18);
  EXPECT_FALSE(usystem::isWin11());
}

// Profiles without a reported version count as Vista or later. amd64, x64 and x86_64 count as
// 64-bit in any letter case, and ia64 does too; arm64, AArch64 and i686 do not.
TEST(SystemFacts, VistaAnd64Bit) {
  struct Case {
    std::string profile;
    bool vista, x64;
  } cases[] = {
      {"reported_version=5.1\narchitecture=x86\n", false, false},
      {"reported_version=6.0\narchitecture=amd64\n", true, true},
      {"architecture=ia64\n", true, true},
      {"architecture=arm64\n", true, false},
      {"architecture=AMD64\n", true, true},
      {"architecture=x64\n", true, true},
      {"architecture=X64\n", true, true},
      {"architecture=x86_64\n", true, true},
      {"architecture=X86_64\n", true, true},
      {"architecture=Amd64\n", true, true},
      {"architecture=i686\n", true, false},
      {"architecture=AArch64\n", true, false},
  };
  for (const auto& c : cases) {
    TestMachine m(systemProfile(c.profile));
    EXPECT_EQ(usystem::isVistaOrLater(), c.vista) << c.profile;
    EXPECT_EQ(usystem::is64BitOS(), c.x64) << c.profile;
  }
}

// The 36 characters are 32 hex digits and four underscores, in groups of 8, 4, 4, 4 and 12; the
// third group is lower-case and the others are upper-case. Fifty calls must give fifty different
// strings.
TEST(Guid, FormatAndUniqueness) {
  std::wregex shape(L"[0-9A-F]{8}_[0-9A-F]{4}_[0-9a-f]{4}_[0-9A-F]{4}_[0-9A-F]{12}");
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    std::wstring g = usystem::createGuidString();
    ASSERT_EQ(g.size(), 36u);
    EXPECT_TRUE(std::regex_match(g, shape)) << g;
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// With true as the third argument, a second create of an existing name fails with last error 183.
// With false, it opens the existing mutex without owning it and still reports 183. After the first
// handle closes, the name can be created again, and a name with "Global\\" and a slash works too.
TEST(NamedMutex, SecondCreateSeesTheFirst) {
  TestMachine m;
  const std::wstring name = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";
  usystem::MutexHandle first = usystem::createMutex(name, false, true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.owner());
  EXPECT_EQ(GetLastError(), 0u);

  usystem::MutexHandle refused = usystem::createMutex(name, false, true);
  EXPECT_FALSE(refused);
  EXPECT_EQ(GetLastError(), 183u);

  usystem::MutexHandle opened = usystem::createMutex(name, false, false);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(opened.owner());
  EXPECT_EQ(GetLastError(), 183u);

  usystem::MutexHandle other = usystem::createMutex(L"Global\\other/name", false, true);
  EXPECT_TRUE(other);

  first.close();
  usystem::MutexHandle again = usystem::createMutex(name, false, true);
  EXPECT_TRUE(again);
}

// Creating and closing the mutex once shows the lock file path. flock then holds that file
// exclusively in another process, which makes createMutex fail until that process is killed. Both
// waits poll up to 500 times 10 ms.
TEST(NamedMutex, HeldByAnotherProcessUntilItIsKilled) {
  TestMachine m;
  const std::wstring name = L"{0FD6A4D5-64F8-4417-8717-FDCFAC4728AE}";
  // Learn the lock file by creating and closing the mutex once.
  std::string lock = machine::runFolder() + "/mutex-" + wideToUtf8(name) + ".lock";
  usystem::createMutex(name, false, true).close();
  ASSERT_EQ(::access(lock.c_str(), F_OK), 0);

  process::ProcessHandle holder =
      process::spawnProgram("/usr/bin/flock", {"flock", "--exclusive", "--close", lock, "sleep", "30"}, true);
  ASSERT_TRUE(holder);
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    held = !usystem::createMutex(name, false, true).valid();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  ::kill(holder.pid(), SIGKILL);  // a crash releases the lock too
  ASSERT_EQ(holder.wait(5000), process::kWaitObject0);
  bool free = false;
  for (int i = 0; i < 500 && !free; ++i) {
    free = usystem::createMutex(name, false, true).valid();
    if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(free);
}

// Only non-null windows reach the handler, and once it is cleared with nullptr nothing is called,
// so exactly one window is recorded.
TEST(BringToFront, CallsTheRegisteredHandlerForRealWindows) {
  std::vector<usystem::WindowHandle> raised;
  usystem::setBringWindowToFrontHandler([&](usystem::WindowHandle w) { raised.push_back(w); });
  int window = 0;
  usystem::bringWindowToFront(&window);
  usystem::bringWindowToFront(nullptr);
  usystem::setBringWindowToFrontHandler(nullptr);
  usystem::bringWindowToFront(&window);
  EXPECT_EQ(raised, std::vector<usystem::WindowHandle>{&window});
}

// With only iexplore.exe in PATH, openUrl uses it. Once xdg-open exists, that one is chosen and
// receives the URL as its only argument.
TEST(OpenUrl, XdgOpenThenInternetExplorer) {
  TestMachine m;
  PathRecorders path(m);
  path.add("iexplore.exe");
  EXPECT_TRUE(usystem::openUrl(L"https://www.corvane.example/a?b=1"));
  EXPECT_TRUE(waitForFile(m, L"C:\\iexplore.exe.txt", "https://www.corvane.example/a?b=1\n"));

  path.add("xdg-open");
  EXPECT_TRUE(usystem::openUrl(L"https://www.corvane.example/x"));
  EXPECT_TRUE(waitForFile(m, L"C:\\xdg-open.txt", "https://www.corvane.example/x\n"));
}

// PATH points at an empty folder, so no browser is found and openUrl returns false; PATH is
// restored afterwards.
TEST(OpenUrl, NoBrowserAtAll) {
  TestMachine m;
  const char* p = std::getenv("PATH");
  std::string old = p != nullptr ? p : "";
  ::setenv("PATH", m.host(L"C:\\empty").c_str(), 1);
  EXPECT_FALSE(usystem::openUrl(L"https://www.corvane.example/"));
  ::setenv("PATH", old.c_str(), 1);
}

// restartComputer runs systemctl with the single argument reboot, and reports failure when the
// program exits with 1.
TEST(Restart, AsksSystemctlForAReboot) {
  TestMachine m;
  PathRecorders path(m);
  path.add("systemctl");
  EXPECT_TRUE(usystem::restartComputer());
  EXPECT_EQ(m.readFile(L"C:\\systemctl.txt"), "reboot\n");
  path.add("systemctl", 1);
  EXPECT_FALSE(usystem::restartComputer());
}
