// Icon files: an image (PNG, JPEG, BMP, ... anything the image codecs read) saved as
// a Windows icon (.ico) holding one 32-bit image with alpha. Images larger than
// 256 pixels on a side are scaled down to fit, the largest size an icon holds.
#pragma once

#include <string>

namespace utility {

// Windows paths. False (and nothing written) when the image cannot be read or the
// icon cannot be written.
bool convertImageToIcon(const std::wstring& imagePath, const std::wstring& iconPath);

}  // namespace utility
