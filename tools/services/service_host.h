// The local services ready to use: a fresh test CA, a server certificate for
// 127.0.0.1 and localhost, and the server started with every standard route.
// The CA certificate is written to <stateFolder>/ca.pem for CORVANE_CA_BUNDLE; a
// code-signing certificate of the test publisher (kTestPublisher) and its key to
// <stateFolder>/signing.pem and signing.key, for signing stand-in installers.
#pragma once

#include <memory>
#include <string>

#include "tools/services/local_server.h"
#include "tools/services/test_ca.h"

namespace services {

// Adds the routes of the further services (telemetry collection and the like) to a
// server before it starts. The one place where a new service is plugged in.
// Batches sent to the telemetry collection are kept in
// telemetryStoreFile(stateFolder) (nowhere when the folder is empty).
void addStandardRoutes(LocalServer& server, const std::string& stateFolder = "");

class ServiceHost {
 public:
  ServiceHost() = default;
  ~ServiceHost();
  // Creates the CA and certificates in stateFolder and starts serving rootFolder.
  bool start(const std::string& stateFolder, const std::string& rootFolder = "");
  void stop();

  LocalServer& server() { return server_; }
  const TestCa& ca() const { return *ca_; }
  std::string caFile() const { return state_ + "/ca.pem"; }
  const CertifiedKey& signer() const { return signer_; }
  // program (the stand-in) as a signed installer image of the test publisher.
  std::string signInstaller(const std::string& program) const;
  std::string hostPort() const { return server_.hostPort(); }

 private:
  std::unique_ptr<TestCa> ca_;
  CertifiedKey signer_;
  std::string state_;
  LocalServer server_;
};

}  // namespace services
