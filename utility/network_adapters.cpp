/*
 * Lists the host's network adapters for getAdaptersInfo by reading one folder per interface under
 * /sys/class/net, or returns a list a test has set instead. A process-wide mutex guards only the
 * two test settings: the folder name is copied under it and the directory is then read without the
 * lock. Loopback interfaces and entries whose type or hardware address cannot be read are left
 * out, and the rest are ordered by kernel interface index.
 */
#include "utility/network_adapters.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace utility::net {

namespace {

constexpr const char* kSysClassNet = "/sys/class/net";
// ARPHRD_LOOPBACK, the value an interface's type file holds for a loopback interface.
constexpr long kArphrdLoopback = 772;

std::mutex g_mutex;
std::optional<std::vector<AdapterInfo>> g_testAdapters;
std::string g_sysFolder;

std::string readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  // A missing or unreadable file gives an empty string, which callers treat as absent.
  if (!in || !std::getline(in, line)) return {};
  return line;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "00:1a:2b:3c:4d:5e" -> bytes; false for anything else.
bool parseHardwareAddress(const std::string& text, std::vector<unsigned char>& bytes) {
  // Two hex digits per byte, separated by single colons: "0:1a" or "00-1a" fail, and an empty text
  // fails because no byte is read.
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size()) return false;
    int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    i += 2;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
  }
  return !bytes.empty();
}

struct Found {
  long index;
  AdapterInfo info;
};

DWORD readSysClassNet(const std::string& folder, std::vector<AdapterInfo>& adapters) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return winErrorFromErrno(errno);
  std::vector<Found> found;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string base = folder + "/" + name + "/";
    std::string type = readFirstLine(base + "type");
    // An interface whose type cannot be read is skipped along with loopbacks.
    if (type.empty() || std::strtol(type.c_str(), nullptr, 10) == kArphrdLoopback) continue;
    // An unreadable ifindex parses as 0, so that adapter sorts first.
    Found item{std::strtol(readFirstLine(base + "ifindex").c_str(), nullptr, 10), {name, {}}};
    if (!parseHardwareAddress(readFirstLine(base + "address"), item.info.address)) continue;
    found.push_back(std::move(item));
  }
  ::closedir(dir);
  // The kernel's interface order, as the adapter table lists them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.index < b.index; });
  for (auto& item : found) adapters.push_back(std::move(item.info));
  return adapters.empty() ? kErrorNoData : kErrorSuccess;
}

}  // namespace

DWORD getAdaptersInfo(std::vector<AdapterInfo>& adapters) {
  adapters.clear();
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_testAdapters) {
      adapters = *g_testAdapters;
      return adapters.empty() ? kErrorNoData : kErrorSuccess;
    }
    folder = g_sysFolder.empty() ? kSysClassNet : g_sysFolder;
  }
  return readSysClassNet(folder, adapters);
}

void setAdaptersForTest(std::optional<std::vector<AdapterInfo>> adapters) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testAdapters = std::move(adapters);
}

void setSysClassNetForTest(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sysFolder = folder;
}

}  // namespace utility::net
