// Files and folders on Windows paths of the simulated machine.
#pragma once

#include <cstdint>
#include <string>

#include "utility/wintypes.h"

namespace utility::ufile {

inline constexpr DWORD kMoveFileReplaceExisting = 1;  // MOVEFILE_REPLACE_EXISTING
inline constexpr DWORD kMoveFileCopyAllowed = 2;      // MOVEFILE_COPY_ALLOWED

// Creates the folder with all missing parents; an existing folder is success.
// Logs "make dir failed! error = %d." on failure.
bool makeDir(const std::wstring& path);
// MoveFileExW: flags 3 replaces an existing target and copies across drives.
bool moveFile(const std::wstring& from, const std::wstring& to, DWORD flags);
// DeleteFileW (files only).
bool removeFile(const std::wstring& path);
// The path names an existing file or folder.
bool fileExists(const std::wstring& path);
// Size of a readable file; size is left unchanged on failure.
bool getFileSize(const std::wstring& path, std::int64_t& size);

std::wstring getParentDir(const std::wstring& path);
std::wstring getFileName(const std::wstring& path, bool withExtension);
std::wstring getExtension(const std::wstring& path);
std::wstring getExeDir();
std::wstring getAppDataDir();
// The current user's desktop folder, without a trailing separator.
std::wstring getDesktopDir();

}  // namespace utility::ufile
