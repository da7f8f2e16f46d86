/*
 * Assembles the local services: creates a test CA, issues a server certificate and a code-signing
 * certificate, writes them as PEM files into the state folder, registers the standard routes and
 * starts the server. The standard routes are added as a registrar, so they must be queued before
 * server_.start runs them. signInstaller then signs with the stored certificate and uses the state
 * folder for temporary files.
 */
#include "tools/services/service_host.h"

#include "tools/services/installer_signing.h"
#include "tools/services/telemetry_collection.h"

namespace services {

void addStandardRoutes(LocalServer& server, const std::string& stateFolder) {
  // [service routes] Register each further service here.
  std::string telemetryStore = stateFolder.empty() ? std::string() : telemetryStoreFile(stateFolder);
  // The store path is captured by value; the registrar runs later, when the server starts.
  server.addRoutes([telemetryStore](httplib::Server& routes, LocalServer& services) {
    registerTelemetryCollection(routes, telemetryStore, &services);
  });
}

ServiceHost::~ServiceHost() { stop(); }

bool ServiceHost::start(const std::string& stateFolder, const std::string& rootFolder) {
  state_ = stateFolder;
  ca_ = std::make_unique<TestCa>();
  if (!ca_->valid()) return false;
  // Each step that fails returns false at once; files written before the failure stay in the state
  // folder.
  CertifiedKey serverKey = ca_->issueServer({"127.0.0.1", "localhost"});
  if (serverKey.certPem.empty()) return false;
  std::string certFile = state_ + "/server.pem";
  std::string keyFile = state_ + "/server.key";
  signer_ = ca_->issueCodeSigning(kTestPublisher);
  if (!writeTextFile(caFile(), ca_->certPem()) || !writeTextFile(certFile, serverKey.certPem) ||
      !writeTextFile(keyFile, serverKey.keyPem) || !writeTextFile(state_ + "/signing.pem", signer_.certPem) ||
      !writeTextFile(state_ + "/signing.key", signer_.keyPem))
    return false;
  // Must precede server_.start, which is where the registrars run.
  addStandardRoutes(server_, state_);
  return server_.start(certFile, keyFile, rootFolder);
}

void ServiceHost::stop() { server_.stop(); }

std::string ServiceHost::signInstaller(const std::string& program) const {
  return signedInstaller(program, signer_, state_);
}

}  // namespace services
