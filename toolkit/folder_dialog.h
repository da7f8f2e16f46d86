// The system folder picker: a GTK folder chooser owned by a toolkit window. It
// starts at startFolder (a Windows path, "C:" for the drive root) and returns the
// chosen folder as a Windows path of the simulated machine.
#pragma once

#include <string>

#include "toolkit/types.h"

namespace toolkit {

// True with folder set when the user chose a folder that has a Windows path; false
// when cancelled, without a display, or when the folder lies outside every drive.
bool BrowseForFolder(HWND owner, const std::wstring& title, const std::wstring& startFolder, std::wstring& folder);

}  // namespace toolkit
