// Small questions about the machine and a few system actions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace utility::usystem {

// Windows release code and name ("Microsoft Windows 10" = 18, Windows 11 = 19, ...).
int getOSName(std::wstring& name);
bool isWin11();
// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "CurrentBuild"; empty when unreadable.
std::wstring getCurrentBuild();
bool isVistaOrLater();
bool is64BitOS();
// "XXXXXXXX_XXXX_xxxx_XXXX_XXXXXXXXXXXX" (36 characters); empty on failure.
std::wstring createGuidString();

// A named mutex (CreateMutexW). The handle is move-only and released when closed,
// destroyed, or when the process ends, even by a crash.
class MutexHandle {
 public:
  MutexHandle() = default;
  ~MutexHandle() { close(); }
  MutexHandle(MutexHandle&& other) noexcept;
  MutexHandle& operator=(MutexHandle&& other) noexcept;
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // This handle created the mutex (holds its lock); false for a handle opened on an
  // existing one.
  bool owner() const { return owner_; }
  void close();

 private:
  friend MutexHandle createMutex(const std::wstring&, bool, bool);
  int fd_ = -1;
  bool owner_ = false;
};

// Creates or opens the named mutex. When it already exists, the last error is 183
// (ERROR_ALREADY_EXISTS) and, with failIfExists, the result is an invalid handle.
MutexHandle createMutex(const std::wstring& name, bool initialOwner, bool failIfExists);

// Raising a window belongs to the UI toolkit, which registers how it is done.
using WindowHandle = void*;
using BringToFrontHandler = std::function<void(WindowHandle)>;
void setBringWindowToFrontHandler(BringToFrontHandler handler);
// Restores, raises and activates the window through the registered handler;
// does nothing for a null window or when no handler is registered.
void bringWindowToFront(WindowHandle window);

// Opens url in the default browser (xdg-open through PATH, then "iexplore.exe").
bool openUrl(const std::wstring& url);
// Asks the system to restart (systemctl reboot through PATH).
bool restartComputer();

using HRESULT = std::int32_t;
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);  // E_FAIL

// 0 with target set; kEFail for a path that is not a ".lnk"; 87
// (ERROR_INVALID_PARAMETER) when the target cannot be read.
HRESULT resolveShortcutFromFile(const std::wstring& path, std::wstring& target);

}  // namespace utility::usystem
