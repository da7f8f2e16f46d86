// The simulated Windows machine: one folder on the host (the machine root) holds
// the registry, the drives and the window-message endpoints; an optional profile
// (machine.ini) says what a Windows machine would report and Linux cannot.
//
// Every other part of the platform layer asks this module where things are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utility/ini_file.h"

namespace utility::machine {

enum class DriveType { Fixed, Removable, Remote, CdRom };

struct Drive {
  wchar_t letter = L'C';            // upper case
  std::string hostFolder;           // absolute host folder, no trailing slash ("/" for the root)
  DriveType type = DriveType::Fixed;
  std::optional<std::wstring> fileSystem;  // from the profile, else from the host
  std::optional<bool> solidState;           // from the profile, else from the host
  std::optional<std::uint64_t> quotaMiB;    // caps free space at quota minus used bytes
};

// What the machine reports about itself. Defaults describe Windows 10 build 19045
// seen by a program without a compatibility manifest (reported 6.2, real 10.0).
struct Profile {
  int reportedMajor = 6, reportedMinor = 2, reportedBuild = 9200;
  int realMajor = 10, realMinor = 0, realBuild = 19045;
  bool workstation = true;
  bool serverR2 = false;
  std::string architecture;    // "amd64", "x86", "arm64" or "ia64" (the host's when not given)
  unsigned codePage = 936;     // the ANSI code page
  std::string network = "detected";  // "detected", "connected", "disconnected"
  std::string userName;        // empty = the host user
  // In the profile's order. Default C: (drive_c) and Z: (/, remote). A profile that
  // lists its own drives still gets Z: for host paths unless it lists Z: itself.
  std::vector<Drive> drives;
  IniDocument raw;             // the whole profile, for keys the platform layer adds later
};

// The machine root: $CORVANE_MACHINE, else ${XDG_DATA_HOME:-$HOME/.local/share}/corvane/machine.
// Created (with drive_c, the user folders and run/ at mode 0700) on first use.
std::string root();

// The profile, read once per run from <root>/machine.ini (defaults when the file is
// missing). Values are taken in the usual spellings (booleans 1/0, true/false, yes/no,
// on/off; architectures x86/i386/i686, amd64/x64/x86_64, arm64/aarch64, ia64; names in
// any case, file systems given back as Windows spells them). A value it cannot take is
// logged once, with the value used instead.
Profile profile();

// Re-reads the environment and the profile. Tests that switch machine roots call it
// after changing CORVANE_MACHINE; nothing in the product does.
void reload();
// Counts the readings of the profile: state derived from it (such as the build kept in
// the registry) is renewed when this changes.
std::uint64_t profileGeneration();

// Host folder of the simulated machine's pieces.
std::string registryDatabasePath();   // <root>/registry.db
std::string runFolder();              // <root>/run (0700)

// Windows path -> host path. Accepts "C:\a\b", "c:/a/b", "C:" and "\\?\C:\a".
// Returns an empty string when the drive is unknown or the path has no drive letter.
std::string toHostPath(const std::wstring& windowsPath);
// Host path -> Windows path through the deepest drive folder holding it.
// Empty when no drive holds it. A drive root gives "C:\".
std::wstring toWindowsPath(const std::string& hostPath);

const Drive* findDrive(wchar_t letter);

// Well-known folders, Windows paths without a trailing backslash.
std::wstring userName();
std::wstring userProfileDir();   // C:\users\<name>
std::wstring appDataDir();       // C:\users\<name>\AppData\Roaming
std::wstring desktopDir();       // C:\users\<name>\Desktop
std::wstring windowsDir();       // C:\windows

// The running program's full path as a Windows path (through Z: when no other drive
// holds it), like GetModuleFileNameW. Tests may override it.
std::wstring modulePath();
void setModulePathForTest(const std::wstring& path);  // empty = real path again

// The ANSI code page of the machine.
unsigned ansiCodePage();

// GetTickCount: CLOCK_MONOTONIC in milliseconds, 32 bits. Tests may inject a clock.
std::uint32_t tickCount();
void setTickSourceForTest(std::function<std::uint32_t()> source);  // empty = real clock

// Whether the simulated machine has a network connection (the profile, else the host).
bool isNetworkConnected();

}  // namespace utility::machine
