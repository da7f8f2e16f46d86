// System information from the system: the reported version (GetVersionExW), the real
// one (RtlGetNtVersionNumbers from ntdll, looked up at run time), the native
// processor (GetNativeSystemInfo) and GUIDs (CoCreateGuid).
#include "utility/usystem.h"

#include <windows.h>
#include <objbase.h>

#include "utility/os_release.h"
#include "utility/registry.h"

namespace utility::usystem {

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

bool reportedVersion(OSVERSIONINFOEXW& info) {
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionExW is deprecated for its answer, which is exactly what is asked here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return true;
  info = {};
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  return ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
}

WORD nativeArchitecture() {
  SYSTEM_INFO info{};
  using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
  auto native = reinterpret_cast<NativeInfo>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "GetNativeSystemInfo")));
  if (native != nullptr) native(&info);
  else ::GetSystemInfo(&info);
  return info.wProcessorArchitecture;
}

}  // namespace

int getOSName(std::wstring& name) {
  OSVERSIONINFOEXW info;
  VersionFacts facts;
  if (reportedVersion(info)) {
    facts.reportedMajor = info.dwMajorVersion;
    facts.reportedMinor = info.dwMinorVersion;
    // The basic structure has no product type; a system that only fills that one is old.
    facts.workstation = info.wProductType == 0 || info.wProductType == VER_NT_WORKSTATION;
  }
  facts.nativeAmd64 = nativeArchitecture() == PROCESSOR_ARCHITECTURE_AMD64;
  facts.serverR2 = ::GetSystemMetrics(SM_SERVERR2) != 0;
  using NtVersion = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto ntVersion = reinterpret_cast<NtVersion>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetNtVersionNumbers")));
  if (ntVersion != nullptr) {
    DWORD major = 0, minor = 0, build = 0;
    ntVersion(&major, &minor, &build);
    facts.realKnown = true;
    facts.realMajor = major;
    facts.realMinor = minor;
  }
  return releaseOf(facts, getCurrentBuild, name);
}

bool isWin11() {
  std::wstring name;
  return getOSName(name) == 19;
}

std::wstring getCurrentBuild() {
  reg::HKEY key = 0;
  if (reg::RegOpenKeyExW(reg::HKEY(0x80000002u), kCurrentVersionKey, KEY_READ, &key) != 0) return {};
  wchar_t buffer[16] = {};  // a 32-byte value buffer
  utility::DWORD type = 0, size = sizeof buffer;
  bool ok = reg::RegQueryValueExW(key, L"CurrentBuild", &type, buffer, &size) == 0 && type == REG_SZ;
  reg::RegCloseKey(key);
  if (!ok) return {};
  buffer[15] = L'\0';
  return buffer;
}

bool isVistaOrLater() {
  OSVERSIONINFOEXW info;
  return reportedVersion(info) && info.dwMajorVersion > 5;
}

bool is64BitOS() {
  WORD arch = nativeArchitecture();
  return arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64;
}

std::wstring createGuidString() {
  GUID guid{};
  if (FAILED(::CoCreateGuid(&guid))) return {};
  return formatGuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4);
}

}  // namespace utility::usystem
