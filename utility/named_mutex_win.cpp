#include "utility/named_mutex.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace utility {

MutexHandle::MutexHandle(MutexHandle&& other) noexcept { *this = std::move(other); }

MutexHandle& MutexHandle::operator=(MutexHandle&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    owner_ = other.owner_;
    held_ = other.held_;
    other.handle_ = kNone;
    other.owner_ = false;
    other.held_ = false;
  }
  return *this;
}

void MutexHandle::close() {
  if (handle_ != kNone) {
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    // Fails harmlessly on a thread other than the one that took it; the mutex is then
    // abandoned when that thread ends, and the object goes with its last handle.
    if (held_) ReleaseMutex(handle);
    CloseHandle(handle);
  }
  handle_ = kNone;
  owner_ = false;
  held_ = false;
}

MutexHandle createMutex(const std::wstring& name, bool initialOwner, bool failIfExists) {
  MutexHandle result;
  HANDLE handle = CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, name.c_str());
  DWORD error = GetLastError();
  if (handle == nullptr) {
    SetLastError(error);
    return result;
  }
  bool existed = error == ERROR_ALREADY_EXISTS;
  if (existed && failIfExists) {
    CloseHandle(handle);
    SetLastError(ERROR_ALREADY_EXISTS);
    return result;
  }
  result.handle_ = reinterpret_cast<std::intptr_t>(handle);
  result.owner_ = !existed;
  result.held_ = !existed && initialOwner;  // an existing mutex is only opened, not taken
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return result;
}

}  // namespace utility
