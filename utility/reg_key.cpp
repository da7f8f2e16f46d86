/*
 * Wraps one registry handle in a RegKey, stored in m_hKey. RegRegOpen or RegCreate comes first:
 * each closes any held key and leaves m_hKey 0 on failure. RegRead and RegWrite then work on that
 * key with ANSI strings. Failures are logged with the function name and line. Results are the
 * registry call's error number, or -1 when no key is open.
 */
#include "utility/reg_key.h"

#include <cstring>

#include "utility/codec.h"
#include "utility/log.h"

namespace utility {

using namespace reg;

long RegKey::RegRegOpen(HKEY root, const std::string& subKey, REGSAM access) {
  // Closing first means a failed open leaves the object closed, not holding the key it had before.
  close();
  long result = RegOpenKeyExA(root, subKey.c_str(), access, &m_hKey);
  if (result != 0) {
    m_hKey = 0;
    writeLog("utility::RegKey::RegRegOpen", __LINE__, L"open reg = %s, lastError = %d", ansiToWide(subKey).c_str(),
             static_cast<int>(GetLastError()));
  }
  return result;
}

long RegKey::RegRead(const std::string& valueName, std::string& value) {
  if (m_hKey == 0) {
    writeLog("utility::RegKey::RegRead", __LINE__, L"m_hKey is null, query reg = %s", ansiToWide(valueName).c_str());
    return -1;
  }
  // The fixed 1024-byte buffer bounds what can be read; a larger value makes the query fail, and
  // that result is logged and returned.
  char buffer[1024] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  long result = RegQueryValueExA(m_hKey, valueName.c_str(), &type, buffer, &size);
  if (result != 0) {
    writeLog("utility::RegKey::RegRead", __LINE__, L"read reg lastError = %d", static_cast<int>(GetLastError()));
    return result;
  }
  // strnlen keeps the copy inside the buffer even if no terminator arrived.
  value.assign(buffer, strnlen(buffer, sizeof buffer));
  return result;
}

long RegKey::RegWrite(const std::string& valueName, const std::string& value) {
  if (m_hKey == 0) {
    writeLog("utility::RegKey::RegWrite", __LINE__, L"m_hKey is null, query reg = %s", ansiToWide(valueName).c_str());
    return -1;
  }
  // The size counts the terminating zero, as REG_SZ data does: "abc" is written as 4 bytes.
  long result = RegSetValueExA(m_hKey, valueName.c_str(), REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
  if (result != 0)
    writeLog("utility::RegKey::RegWrite", __LINE__, L"write reg 1 lastError = %d", static_cast<int>(GetLastError()));
  return result;
}

long RegKey::RegCreate(HKEY root, const std::string& subKey) {
  close();
  long result = RegCreateKeyExA(root, subKey.c_str(), KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &m_hKey);
  if (result != 0) {
    m_hKey = 0;
    writeLog("utility::RegKey::RegCreate", __LINE__, L"create reg  lastError = %d", static_cast<int>(GetLastError()));
  }
  return result;
}

void RegKey::close() {
  if (m_hKey != 0) RegCloseKey(m_hKey);
  m_hKey = 0;
}

}  // namespace utility
