// System information under Wine: the answers of utility/usystem against what the
// system's own calls return in this prefix, and the release table on given facts.
#include "utility/os_release.h"
#include "utility/usystem.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwctype>
#include <set>
#include <string>

namespace {

namespace usystem = utility::usystem;

struct RawVersion {
  DWORD reportedMajor = 0, reportedMinor = 0, realMajor = 0, realMinor = 0, realBuild = 0;
  std::wstring currentBuild;
};

// Collects three answers: the version GetVersionExW reports, the one ntdll's
// RtlGetNtVersionNumbers gives, and CurrentBuild from the registry.
RawVersion rawVersion() {
  RawVersion v;
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The cast passes the extended structure, whose size field says which one it is.
  EXPECT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
#pragma GCC diagnostic pop
  v.reportedMajor = info.dwMajorVersion;
  v.reportedMinor = info.dwMinorVersion;
  auto fn = reinterpret_cast<void(WINAPI*)(DWORD*, DWORD*, DWORD*)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers")));
  EXPECT_NE(fn, nullptr);
  // When the lookup fails, the real version stays 0.0.
  if (fn) fn(&v.realMajor, &v.realMinor, &v.realBuild);
  wchar_t build[64] = {};
  // Bytes, not characters: 64 wide characters give 128.
  DWORD size = sizeof build;
  // On failure currentBuild stays empty, which the test then asserts against.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuild",
                   RRF_RT_REG_SZ, nullptr, build, &size) == ERROR_SUCCESS)
    v.currentBuild = build;
  return v;
}

// The prefix's Windows version is Wine's default: Windows 7 (6.1, build 7601) for the
// Wine of Debian 12; a prefix set to Windows 10 reports 6.2 to a program whose manifest
// declares no newer compatibility, with the real 10.0 behind it.
TEST(WindowsSystemInfo, ReleaseIsTheOneTheSystemReports) {
  RawVersion raw = rawVersion();
  std::wstring name;
  int code = usystem::getOSName(name);
  // Only the low 16 bits of the real build are printed as the build number.
  std::printf("reported %lu.%lu, real %lu.%lu build %lu, CurrentBuild \"%ls\" -> %d \"%ls\"\n", raw.reportedMajor,
              raw.reportedMinor, raw.realMajor, raw.realMinor, raw.realBuild & 0xFFFF, raw.currentBuild.c_str(), code,
              name.c_str());
  ASSERT_FALSE(raw.currentBuild.empty());
  // 6.1 must give code 10; 6.2 over a real 10.0 gives 19 from CurrentBuild 22000 upward and 18
  // below, so "22631" gives 19 and "19045" gives 18.
  if (raw.reportedMajor == 6 && raw.reportedMinor == 1) {
    EXPECT_EQ(code, 10);
    EXPECT_EQ(name, L"Microsoft Windows 7");
    EXPECT_FALSE(usystem::isWin11());
  } else if (raw.reportedMajor == 6 && raw.reportedMinor == 2 && raw.realMajor == 10) {
    bool eleven = std::stol(raw.currentBuild) >= 22000;
    EXPECT_EQ(code, eleven ? 19 : 18);
    EXPECT_EQ(name, eleven ? L"Microsoft Windows 11" : L"Microsoft Windows 10");
    EXPECT_EQ(usystem::isWin11(), eleven);
  } else {
    FAIL() << "a Windows version this test does not know: set the prefix to Windows 7 or 10";
  }
  EXPECT_EQ(usystem::getCurrentBuild(), raw.currentBuild);
  EXPECT_TRUE(usystem::isVistaOrLater());
}

// The same check in a copy of this program that Wine runs as Windows 10 (Wine's
// per-program version), so the refinement from the reported 6.2 to the real 10.0 is
// taken from the system too.
TEST(WindowsSystemInfo, ReleaseUnderWindows10) {
  wchar_t self[MAX_PATH] = {}, temp[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The process id keeps the copy's name apart from other runs.
  const std::wstring exeName = L"corvane-win10-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const std::wstring copy = std::wstring(temp) + exeName;
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  const std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + exeName;
  // The size counts bytes: "win10" and its terminator are 6 wide characters, 12 bytes.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, appKey.c_str(), L"Version", REG_SZ, L"win10", 12), ERROR_SUCCESS);

  // The filter makes the copy run only the release check, under the version Wine gives that name.
  std::wstring command = L"\"" + copy + L"\" --gtest_filter=WindowsSystemInfo.ReleaseIsTheOneTheSystemReports";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
  // Starts at 1 so a child whose code cannot be read counts as failed.
  DWORD exitCode = 1;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The key and the copy are removed before the outcome is checked.
  RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
  DeleteFileW(copy.c_str());
  EXPECT_EQ(exitCode, 0u) << "the release check failed in the program run as Windows 10 (its output is above)";
}

TEST(WindowsSystemInfo, SixtyFourBitFromTheNativeProcessor) {
  SYSTEM_INFO native{};
  GetNativeSystemInfo(&native);
  // Only AMD64 and IA64 count as 64-bit.
  bool expected = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                  native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
  EXPECT_EQ(usystem::is64BitOS(), expected);
  // This 32-bit program runs in a 64-bit prefix: the native answer, not the program's.
  BOOL wow64 = FALSE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  // Under WOW64 the answer must be 64-bit even though this process is 32-bit.
  if (wow64) {
    EXPECT_TRUE(usystem::is64BitOS());
  }
}

TEST(WindowsSystemInfo, GuidStringsAreFreshAndShapedAsAgreed) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    std::wstring g = usystem::createGuidString();
    ASSERT_EQ(g.size(), 36u) << i;
    for (std::size_t k = 0; k < g.size(); ++k) {
      // Underscores take the place of hyphens at the four separator positions.
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(g[k], L'_');
      } else {
        ASSERT_TRUE(std::iswxdigit(g[k])) << k;
        // The third group is lower-case hexadecimal, the others upper-case.
        if (std::iswalpha(g[k])) {
          // Lower case is expected exactly at positions 14 to 17, the third group.
          EXPECT_EQ(bool(std::iswlower(g[k])), k >= 14 && k < 18) << k;
        }
      }
    }
    // Position 14 is the GUID version digit, 4 for random GUIDs.
    EXPECT_EQ(g[14], L'4') << "a random GUID from CoCreateGuid";
    seen.insert(g);
  }
  // 50 distinct strings out of 50 calls.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(WindowsSystemInfo, ReleaseTableOnGivenFacts) {
  // releaseOf asks for CurrentBuild through a callable, so each row hands it a fixed string.
  auto build = [](const wchar_t* b) { return [b] { return std::wstring(b); }; };
  struct Case {
    // Fields are positional; the first two are reportedMajor and reportedMinor, as the failure
    // message prints them.
    usystem::VersionFacts facts;
    const wchar_t* currentBuild;
    int code;
    const wchar_t* name;
  } cases[] = {
      {{6, 2, true, true, false, true, 10, 0}, L"22631", 19, L"Microsoft Windows 11"},
      {{6, 2, true, true, false, true, 10, 0}, L"19045", 18, L"Microsoft Windows 10"},
      {{6, 2, true, true, false, true, 10, 0}, L"", 18, L"Microsoft Windows 10"},
      {{6, 2, true, true, false, false, 0, 0}, L"22631", 18, L"Microsoft Windows 10"},
      {{6, 2, true, true, false, true, 6, 3}, L"", 14, L"Microsoft Windows 8.1"},
      {{6, 2, true, false, false, true, 6, 2}, L"", 12, L"Microsoft Windows 8.0"},
      {{6, 1, true, true, false, true, 6, 1}, L"", 10, L"Microsoft Windows 7"},
      {{6, 1, false, true, false, true, 6, 1}, L"", 9, L"Microsoft Windows Server 2008 R2"},
      {{6, 0, false, true, false, true, 6, 0}, L"", 8, L"Microsoft Windows Server 2008"},
      {{5, 2, true, true, false, true, 5, 2}, L"", 4, L"Microsoft Windows XP Professional x64 Edition"},
      {{5, 2, false, true, true, true, 5, 2}, L"", 6, L"Microsoft Windows Server 2003 R2"},
      {{5, 2, true, false, false, true, 5, 2}, L"", 5, L"Microsoft Windows Server 2003"},
      {{6, 3, true, true, false, true, 10, 0}, L"22631", 0, L""},
      {{10, 0, true, true, false, true, 10, 0}, L"22631", 0, L"未知操作系统"},
  };
  for (const Case& c : cases) {
    // Preset so that a row expecting an empty name proves releaseOf wrote one.
    std::wstring name = L"unset";
    int code = usystem::releaseOf(c.facts, build(c.currentBuild), name);
    EXPECT_EQ(code, c.code) << c.facts.reportedMajor << "." << c.facts.reportedMinor << " code " << c.code;
    EXPECT_EQ(name, c.name) << "code " << c.code;
  }
}

}  // namespace
