// Deployment settings: the host names the installer talks to and the publisher
// whose signature a full installer must carry. Defaults are set at
// build time (CMake cache variables); the environment overrides them at run time so
// that tests and the demo can point the installer at local services. A host may
// carry a port ("127.0.0.1:8443").
#pragma once

#include <string>

namespace utility::deployment {

std::string resourceHost();   // CORVANE_RESOURCE_HOST: catalogue, installers, download pages
std::string configHost();     // CORVANE_CONFIG_HOST: campaign configuration ("data")
std::string cdnHost();        // CORVANE_CDN_HOST: campaign configuration ("result")
std::string telemetryHost();  // CORVANE_TELEMETRY_HOST: telemetry collection
std::string webHost();        // CORVANE_WEB_HOST: web site, help, homepages, contact links
std::string caBundle();       // CORVANE_CA_BUNDLE: extra trusted CAs (PEM); empty = none
// CORVANE_INSTALLER_PUBLISHER: the subject common name of the full installer's signer.
std::string installerPublisher();

}  // namespace utility::deployment
