// The host's network adapters and their hardware addresses, as GetAdaptersInfo
// reports them: one entry per adapter that is not a loopback, in the host's order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utility/wintypes.h"

namespace utility::net {

inline constexpr DWORD kErrorNoData = 232;  // ERROR_NO_DATA: no adapter at all

struct AdapterInfo {
  std::string name;                    // the host's interface name ("eth0")
  std::vector<unsigned char> address;  // hardware address bytes (6 for Ethernet and Wi-Fi)
};

// ERROR_SUCCESS with at least one adapter, kErrorNoData when there is none, or the
// error of reading the adapter table. adapters is replaced in every case.
DWORD getAdaptersInfo(std::vector<AdapterInfo>& adapters);

// Tests: a fixed adapter list instead of the host's (nullopt = the host again), or
// another folder laid out like /sys/class/net (empty = the real one).
void setAdaptersForTest(std::optional<std::vector<AdapterInfo>> adapters);
void setSysClassNetForTest(const std::string& folder);

}  // namespace utility::net
