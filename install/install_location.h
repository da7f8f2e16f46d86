// The install folder: an installation already on the machine (registry value, then
// desktop shortcut), else a fresh folder on the drive that the free-space rule ranks
// best. The model owns one InstallLocation and delegates to it.
//
// The fields are read by the download and install workers while the UI thread may
// change them, so every access goes through the mutex.
#pragma once

#include <mutex>
#include <string>

// A string value under the current edition's registry key (HKEY_CURRENT_USER; the
// key is created when missing), read into a 2048-byte buffer; empty on any failure.
// "InstallDir" and "Version" are read this way.
std::wstring readEditionRegistryValue(const wchar_t* name);

// The folder with exactly one backslash at its end: "E:\emu", "E:\emu\\" and "E:\emu/"
// all give "E:\emu\". Later steps append file names to it directly. Empty stays empty.
std::wstring withOneTrailingBackslash(const std::wstring& folder);

class InstallLocation {
 public:
  // Decides installPath (a non-empty installPath stays and is only tested), and sets
  // existingInstallPath, defaultInstallPath, installDriveIsSsd and hasVmsFolder. Every
  // folder it takes (registry "InstallDir", shortcut, the folder already set) ends
  // with one backslash.
  void calcInstallPath();
  // The user's folder: installPath = path, hasVmsFolder recomputed for it. The path
  // selection hands over valid folders with their backslash and keeps a text that
  // failed its check as typed.
  void setInstallPath(const std::wstring& path);
  // First step of an edition switch: forget the folder so that calcInstallPath
  // looks again under the new edition's key and shortcut.
  void clearInstallPath();

  std::wstring installPath() const;
  bool hasVmsFolder() const;
  std::wstring defaultInstallPath() const;
  bool installDriveIsSsd() const;
  std::wstring existingInstallPath() const;

 private:
  std::wstring findInstalledFromRegistry() const;
  std::wstring findInstalledFromShortcut() const;

  mutable std::mutex mutex_;
  std::wstring installPath_;
  bool hasVmsFolder_ = false;
  std::wstring defaultInstallPath_;
  bool installDriveIsSsd_ = false;
  std::wstring existingInstallPath_;
};
