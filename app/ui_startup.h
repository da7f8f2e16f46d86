// Start-up of the UI toolkit: language, resource folder, the linked skin package,
// the multi-language table and the installer's custom controls.
#pragma once

#include <string>

namespace toolkit {
class Control;
}

// The custom-control factory: a new QrImageControl for exactly "QrImageControl".
toolkit::Control* createCustomControl(const std::wstring& className);
