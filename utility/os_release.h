// The Windows release as the installer names it, from the version facts the system
// gives (the reported version, the product type, and the real version behind it).
#pragma once

#include <functional>
#include <string>

namespace utility::usystem {

struct VersionFacts {
  unsigned reportedMajor = 0;
  unsigned reportedMinor = 0;
  bool workstation = true;      // product type 1
  bool nativeAmd64 = false;     // native processor architecture AMD64
  bool serverR2 = false;        // system metric SM_SERVERR2
  bool realKnown = false;       // the real version could be asked
  unsigned realMajor = 0;
  unsigned realMinor = 0;
};

// The release code and name ("Microsoft Windows 10" = 18, refined to 12, 14 or 19 by
// the real version; currentBuild is asked only for a real major version 10).
int releaseOf(const VersionFacts& facts, const std::function<std::wstring()>& currentBuild, std::wstring& name);

// "XXXXXXXX_XXXX_xxxx_XXXX_XXXXXXXXXXXX" from a GUID's fields.
std::wstring formatGuid(unsigned long data1, unsigned data2, unsigned data3, const unsigned char data4[8]);

}  // namespace utility::usystem
