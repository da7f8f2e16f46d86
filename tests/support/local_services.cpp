/*
 * Runs local HTTPS services for a test's lifetime. The constructor creates a temporary state
 * folder and starts the service host. Only when both succeed does it point the CORVANE_* variables
 * at the host, saving each previous value through setEnv. The destructor stops the host, restores
 * the variables in reverse order and removes the folder. put signs ELF programs served under .exe
 * names, and two free helpers build deterministic test bodies and a server whose CA nobody trusts.
 */
#include "support/local_services.h"

#include <stdlib.h>

#include "support/test_machine.h"
#include "tools/services/installer_signing.h"

namespace testing_support {

LocalServices::LocalServices() {
  state_ = makeTempDir("corvane-services-");
  // When the folder or the host fails, no variable is changed, so the destructor has nothing to
  // restore.
  ok_ = !state_.empty() && host_.start(state_);
  if (!ok_) return;
  for (const char* name : {"CORVANE_RESOURCE_HOST", "CORVANE_CONFIG_HOST", "CORVANE_CDN_HOST",
                           "CORVANE_TELEMETRY_HOST", "CORVANE_WEB_HOST"})
    setEnv(name, hostPort());
  setEnv("CORVANE_CA_BUNDLE", caFile());
  setEnv("CORVANE_INSTALLER_PUBLISHER", services::kTestPublisher);
}

void LocalServices::put(const std::string& path, const std::string& body) {
  // The size check keeps a path that is just ".exe" from counting as a program name.
  bool exeName = path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
  bool linuxProgram = body.compare(0, 4, "\x7f" "ELF") == 0;
  server().setContent(path, exeName && linuxProgram ? signInstaller(body) : body);
}

LocalServices::~LocalServices() {
  host_.stop();
  // Restoring in reverse means that when a name was set twice, its first saved value is the one
  // left in place.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second.first) ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
  removeTree(state_);
}

void LocalServices::setEnv(const char* name, const std::string& value) {
  const char* previous = ::getenv(name);
  // Stores whether the variable existed along with its old value, so the destructor can unset one
  // that was not there before.
  saved_.push_back({name, {previous != nullptr, previous != nullptr ? previous : ""}});
  ::setenv(name, value.c_str(), 1);
}

std::wstring LocalServices::wurl(const std::string& path) const {
  std::string narrow = url(path);
  // Widened one byte per character, which suits the ASCII URLs built by url().
  return std::wstring(narrow.begin(), narrow.end());
}

// The state starts from the seed, so equal seeds and sizes give equal bodies. Each byte is the low
// 8 bits of the state after three shift-and-xor steps.
std::string makeBody(std::size_t size, unsigned seed) {
  std::string body(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[i] = static_cast<char>(x & 0xFF);
  }
  return body;
}

bool startWithUnknownCa(services::LocalServer& server, const std::string& folder) {
  services::TestCa otherCa("Unknown CA");
  auto key = otherCa.issueServer({"127.0.0.1"});
  if (!services::writeTextFile(folder + "/other.pem", key.certPem) ||
      !services::writeTextFile(folder + "/other.key", key.keyPem) ||
      !server.start(folder + "/other.pem", folder + "/other.key"))
    return false;
  server.setContent("/x", "secret");
  return true;
}

}  // namespace testing_support
