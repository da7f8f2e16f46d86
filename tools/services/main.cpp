// corvane-services: the local HTTPS services for the demo and end-to-end tests.
//
//   corvane-services --root <folder> --state <folder>
//
// Serves the files below --root on 127.0.0.1 with an ephemeral port, writes the
// CA certificate to <state>/ca.pem, prints "port <n>" and "ca <path>" on standard
// output and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/services/service_host.h"

int main(int argc, char** argv) {
  std::string root, state;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--root") == 0) root = argv[i + 1];
    else if (std::strcmp(argv[i], "--state") == 0) state = argv[i + 1];
  }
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
  std::printf("port %d\nca %s\n", host.server().port(), host.caFile().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  host.stop();
  return 0;
}
