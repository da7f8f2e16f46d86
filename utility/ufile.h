// Files and folders on Windows paths of the simulated machine.
#pragma once

#include <cstdint>
#include <string>

namespace utility::ufile {

// Creates the folder with all missing parents; an existing folder is success.
// Logs "make dir failed! error = %d." on failure.
bool makeDir(const std::wstring& path);
// The path names an existing file or folder.
bool fileExists(const std::wstring& path);

std::wstring getParentDir(const std::wstring& path);
std::wstring getFileName(const std::wstring& path, bool withExtension);
std::wstring getExtension(const std::wstring& path);
std::wstring getExeDir();
std::wstring getAppDataDir();

}  // namespace utility::ufile
