/*
 * Keeps a per-thread last error code, as GetLastError and SetLastError do on Windows, and maps
 * errno values to Windows error numbers.
 */
#include "utility/wintypes.h"

#include <cerrno>

namespace utility {

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

DWORD winErrorFromErrno(int err) {
  // Several errno values fold into one code, such as EACCES, EPERM and EROFS into access denied.
  // Any errno not listed becomes invalid parameter.
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorInvalidName;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    case EPIPE: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    case EIO: return kErrorWriteFault;
    default: return kErrorInvalidParameter;
  }
}

}  // namespace utility
