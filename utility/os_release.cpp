/*
 * Maps Windows version facts to the installer's release code and name, and formats a GUID's fields
 * as an underscore-separated string.
 */
#include "utility/os_release.h"

#include <cwchar>

namespace utility::usystem {

namespace {
constexpr int kWindows11FirstBuild = 22000;
}

int releaseOf(const VersionFacts& f, const std::function<std::wstring()>& currentBuild, std::wstring& name) {
  struct Release {
    int code;
    const wchar_t* name;
  } r{0, L""};
  // The reported version decides the first pick: a reported major other than 4, 5 or 6 gives code
  // 0 with the fallback name, and an unlisted minor under 5 or 6 leaves code 0 with an empty name.
  switch (f.reportedMajor) {
    case 4: r = {1, L"Microsoft windows XP Older"}; break;
    case 5:
      switch (f.reportedMinor) {
        case 0: r = {2, L"Microsoft Windows 2000"}; break;
        case 1: r = {3, L"Microsoft Windows XP"}; break;
        case 2:
          if (f.workstation && f.nativeAmd64) r = {4, L"Microsoft Windows XP Professional x64 Edition"};
          else r = f.serverR2 ? Release{6, L"Microsoft Windows Server 2003 R2"} : Release{5, L"Microsoft Windows Server 2003"};
          break;
        default: break;
      }
      break;
    case 6:
      switch (f.reportedMinor) {
        case 0: r = f.workstation ? Release{7, L"Microsoft Windows Vista"} : Release{8, L"Microsoft Windows Server 2008"}; break;
        case 1: r = f.workstation ? Release{10, L"Microsoft Windows 7"} : Release{9, L"Microsoft Windows Server 2008 R2"}; break;
        case 2: r = {18, L"Microsoft Windows 10"}; break;
        default: break;
      }
      break;
    default: r = {0, L"未知操作系统"}; break;
  }
  // Only the reported 6.2 is refined: real 6.3 gives 14, real 6.2 gives 12, and real 10 gives 19
  // when the build text parses to 22000 or more (for example "22631"), else it stays 18.
  if (r.code == 18 && f.realKnown) {
    if (f.realMajor == 6 && f.realMinor == 3) {
      r = {14, L"Microsoft Windows 8.1"};
    } else if (f.realMajor == 6 && f.realMinor == 2) {
      r = {12, L"Microsoft Windows 8.0"};
    } else if (f.realMajor == 10) {
      std::wstring build = currentBuild ? currentBuild() : std::wstring();
      if (!build.empty() && std::wcstol(build.c_str(), nullptr, 10) >= kWindows11FirstBuild)
        r = {19, L"Microsoft Windows 11"};
    }
  }
  name = r.name;
  return r.code;
}

std::wstring formatGuid(unsigned long data1, unsigned data2, unsigned data3, const unsigned char d[8]) {
  wchar_t text[40];
  // Five groups joined by underscores, with data3 the one group in lower-case hex; the
  // 40-character buffer holds the 36 characters plus the terminator.
  std::swprintf(text, sizeof text / sizeof text[0], L"%08lX_%04X_%04x_%02X%02X_%02X%02X%02X%02X%02X%02X", data1,
                data2, data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return text;
}

}  // namespace utility::usystem
