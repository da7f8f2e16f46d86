// corvane-services: the local HTTPS services for the demo and end-to-end tests.
//
//   corvane-services --root <folder> --state <folder> [fault options]
//
// Serves the files below --root on 127.0.0.1 with an ephemeral port, writes the
// CA certificate to <state>/ca.pem, prints "port <n>" and "ca <path>" on standard
// output and runs until SIGTERM or SIGINT.
//
//   corvane-services --sign-installer <in> <out> --state <folder>
//
// signs a stand-in installer (wrapped into a PE image first) with the test
// publisher's certificate that a running instance wrote to <folder>.
//
// Fault options (one fault for the paths under --fault-prefix, default all):
//   --drop-after <bytes>  --ignore-range  --status <code> (body: --body <text>)
//   --slow <ms per 16 KiB block>  --no-length  --endless (blanks after the body,
//   without end)  --times <requests>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/services/installer_signing.h"
#include "tools/services/service_host.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int signInstaller(const std::string& in, const std::string& out, const std::string& state) {
  services::CertifiedKey signer{readFile(state + "/signing.pem"), readFile(state + "/signing.key")};
  std::string program = readFile(in);
  if (signer.certPem.empty() || signer.keyPem.empty() || program.empty()) {
    std::fprintf(stderr, "corvane-services: nothing to sign with or nothing to sign\n");
    return 1;
  }
  std::string image = services::signedInstaller(program, signer, state);
  if (image.empty() || !services::writeTextFile(out, image)) {
    std::fprintf(stderr, "corvane-services: signing failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, state;
  services::Fault fault;
  bool faulty = false;
  std::string signIn, signOut;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--ignore-range") fault.ignoreRange = faulty = true;
    else if (option == "--no-length") fault.noContentLength = faulty = true;
    else if (option == "--endless") fault.endless = faulty = true;
    else if (i + 1 >= argc) break;
    else if (option == "--sign-installer" && i + 2 < argc) signIn = value, signOut = argv[i + 2], i += 2;
    else if (option == "--root") root = value, ++i;
    else if (option == "--state") state = value, ++i;
    else if (option == "--fault-prefix") fault.pathPrefix = value, ++i;
    else if (option == "--drop-after") fault.dropAfterBytes = std::atoll(value), faulty = true, ++i;
    else if (option == "--status") fault.status = std::atoi(value), faulty = true, ++i;
    else if (option == "--body") fault.body = value, ++i;
    else if (option == "--slow") fault.chunkDelayMs = std::atoi(value), faulty = true, ++i;
    else if (option == "--times") fault.times = std::atoi(value), ++i;
  }
  if (!signIn.empty() && !state.empty()) return signInstaller(signIn, signOut, state);
  if (state.empty()) {
    std::fprintf(stderr, "usage: corvane-services --root <folder> --state <folder>\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any server thread starts

  services::ServiceHost host;
  if (!host.start(state, root)) {
    std::fprintf(stderr, "corvane-services: cannot start\n");
    return 1;
  }
  if (faulty) host.server().addFault(fault);
  std::printf("port %d\nca %s\n", host.server().port(), host.caFile().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  host.stop();
  return 0;
}
