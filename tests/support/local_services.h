// Test support: the local HTTPS services started inside the test process on
// 127.0.0.1 with an ephemeral port and a CA made for the test. While alive, the
// CORVANE_*_HOST variables point at it, CORVANE_CA_BUNDLE holds its CA and
// CORVANE_INSTALLER_PUBLISHER names the test publisher whose certificate the CA issued.
#pragma once

#include <string>
#include <vector>

#include "tools/services/service_host.h"

namespace testing_support {

class LocalServices {
 public:
  // Starts the services; ok() tells whether they run.
  LocalServices();
  ~LocalServices();
  LocalServices(const LocalServices&) = delete;
  LocalServices& operator=(const LocalServices&) = delete;

  bool ok() const { return ok_; }
  services::LocalServer& server() { return host_.server(); }
  const services::TestCa& ca() const { return host_.ca(); }
  std::string hostPort() const { return host_.hostPort(); }
  std::string caFile() const { return host_.caFile(); }
  std::string stateFolder() const { return state_; }
  // "https://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const { return "https://" + hostPort() + path; }
  std::wstring wurl(const std::string& path) const;

  // Serves content at path. A Linux program served under a ".exe" name is an
  // installer for the simulated machine: it is served wrapped into a PE image and
  // signed by the test publisher (see signInstaller).
  void put(const std::string& path, const std::string& body);
  // program (a Linux program or a PE image) signed by the test publisher; empty
  // when signing fails.
  std::string signInstaller(const std::string& program) const { return host_.signInstaller(program); }

 private:
  void setEnv(const char* name, const std::string& value);

  std::string state_;
  services::ServiceHost host_;
  bool ok_ = false;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Starts server with a certificate from a CA nobody trusts (files in folder), serving
// "secret" at /x. False when it cannot start.
bool startWithUnknownCa(services::LocalServer& server, const std::string& folder);

// Deterministic pseudo-random bytes (a test body that is not all zeros).
std::string makeBody(std::size_t size, unsigned seed = 1);

}  // namespace testing_support
