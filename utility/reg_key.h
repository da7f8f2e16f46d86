// One open registry key with narrow (ANSI) names and string values.
#pragma once

#include <string>

#include "utility/registry.h"

namespace utility {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Results are Windows error numbers (0 = success); -1 when no key is open.
  long RegRegOpen(reg::HKEY root, const std::string& subKey, reg::REGSAM access);
  long RegRead(const std::string& valueName, std::string& value);
  long RegWrite(const std::string& valueName, const std::string& value);
  long RegCreate(reg::HKEY root, const std::string& subKey);
  void close();

  reg::HKEY m_hKey = 0;  // 0 = closed
};

}  // namespace utility
