/*
 * Completes a folder the user chose by appending the product's sub-path or name, unless the path
 * already names the product, and then normalises it when the caller's check accepts it.
 */
#include "ui/install_folder_rules.h"

#include "utility/codec.h"

namespace folder_rules {

bool isRootPath(const std::wstring& path) {
  if (path == L"\\" || path == L"/") return true;
  return path.size() == 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/') &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

std::wstring normalizeFolder(const std::wstring& path) {
  std::wstring slashes = path;
  for (auto& c : slashes)
    if (c == L'/') c = L'\\';
  std::wstring out;
  for (std::size_t i = 0; i < slashes.size(); ++i) {
    // Pairs collapse from left to right, so three backslashes become two; for example "D:/x//y "
    // gives "D:\x\y\".
    if (slashes[i] == L'\\' && i + 1 < slashes.size() && slashes[i + 1] == L'\\') {
      out += L'\\';
      ++i;
      continue;
    }
    out += slashes[i];
  }
  utility::trimSpaces(out);
  if (out.empty() || out.back() != L'\\') out += L'\\';
  return out;
}

std::wstring completeInstallFolder(const std::wstring& folder, const ProductNames& names,
                                   const std::function<bool(const std::wstring&)>& isValid) {
  std::wstring p = folder;
  std::size_t lastSlash = p.rfind(L'\\');
  // Ensures the trailing backslash that isRootPath and the end-of-path test below rely on.
  if (lastSlash == std::wstring::npos || lastSlash + 1 != p.size()) p += L'\\';

  if (isRootPath(p)) {
    p += names.subPath;
  } else {
    std::wstring lower = p;
    utility::toLower(lower);
    std::size_t vendor = lower.find(L"tessaro");
    // True only when the lower-cased path ends with the searched literal followed by one
    // backslash; then only names.name is appended.
    if (vendor != std::wstring::npos && vendor + 7 + 1 == lower.size()) {
      p += names.name;
    } else {
      std::size_t root = p.find(names.rootName);
      std::size_t host = p.find(L"qrhost");
      // A match at index 0 does not count, and rootName and "qrhost" are matched case-sensitively.
      bool named = (root != std::wstring::npos && root > 0) || (host != std::wstring::npos && host > 0);
      if (!named) p += names.subPath;
    }
  }
  // When isValid rejects the result, it is returned without normalising.
  if (isValid && isValid(p)) p = normalizeFolder(p);
  return p;
}

}  // namespace folder_rules
