// A named mutex between processes (CreateMutexW).
//
// The same interface as usystem::MutexHandle and usystem::createMutex, in a file
// pair of its own: named_mutex_win.cpp holds the Win32 half. The Linux half is
// still usystem.cpp's lock file; once it moves here, usystem.h takes these names
// over (using utility::MutexHandle; using utility::createMutex).
//
// On Windows the mutex object exists while any handle to it is open, in any process;
// the system closes a process's handles when it ends, even by a crash. Names are
// those of the session's namespace unless they start with "Global\".
#pragma once

#include <cstdint>
#include <string>

namespace utility {

class MutexHandle {
 public:
  MutexHandle() = default;
  ~MutexHandle() { close(); }
  MutexHandle(MutexHandle&& other) noexcept;
  MutexHandle& operator=(MutexHandle&& other) noexcept;
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  bool valid() const { return handle_ != kNone; }
  explicit operator bool() const { return valid(); }
  // This handle created the mutex; false for a handle opened on an existing one.
  bool owner() const { return owner_; }
  // Releases the mutex when this handle took it at creation, and closes the handle.
  void close();

 private:
  friend MutexHandle createMutex(const std::wstring&, bool, bool);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // Windows: the HANDLE
  bool owner_ = false;
  bool held_ = false;  // created with initialOwner: this thread owns it
};

// Creates or opens the named mutex. When it already exists, the last error is 183
// (ERROR_ALREADY_EXISTS) and, with failIfExists, the result is an invalid handle.
// initialOwner takes the mutex when this call creates it.
MutexHandle createMutex(const std::wstring& name, bool initialOwner, bool failIfExists);

}  // namespace utility
