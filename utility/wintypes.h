// Windows-flavoured basic types and error numbers used across the platform layer.
// The installer keeps Windows semantics (result codes, GetLastError-style numbers)
// even though every service here is implemented on Linux.
#pragma once

#include <cstdint>
#include <string>

namespace utility {

using DWORD = std::uint32_t;

// Windows system error numbers that the platform layer reports.
enum WinError : DWORD {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorMoreData = 234,
  kErrorNoMoreItems = 259,
  kErrorTimeout = 1460,
  kErrorBadPathname = 161,
  kErrorCancelled = 1223,
};

// Thread-local "last error", as GetLastError/SetLastError.
DWORD GetLastError();
void SetLastError(DWORD code);

// Maps an errno value to the closest Windows error number.
DWORD winErrorFromErrno(int err);

}  // namespace utility
