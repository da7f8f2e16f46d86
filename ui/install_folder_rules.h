// How a folder the user chose becomes the install folder: the product's own
// sub-folders are appended to a bare drive or a neutral folder.
#pragma once

#include <functional>
#include <string>

namespace folder_rules {

struct ProductNames {
  std::wstring subPath;   // "tessaro\Corvane9\"
  std::wstring name;      // "Corvane9"
  std::wstring rootName;  // "Corvane"
};

// Completes folder (steps of takeInstallFolder after the same-folder test):
// trailing backslash, the product sub-path or name, and the normalised form when
// isValid accepts the result.
std::wstring completeInstallFolder(const std::wstring& folder, const ProductNames& names,
                                   const std::function<bool(const std::wstring&)>& isValid);

// A drive root such as "D:\" (or a bare "\").
bool isRootPath(const std::wstring& path);

// "/" to "\", "\\" to "\" in one pass, blanks trimmed, a trailing "\".
std::wstring normalizeFolder(const std::wstring& path);

}  // namespace folder_rules
