// Signed stand-in installers. On the simulated machine a Windows program file is a
// PE image; a Linux program (the stand-in) travels in the image's ".linux" section,
// which the platform layer runs when the file is started (utility/pe_image). The
// image is then Authenticode-signed with osslsigncode under the test CA, so the
// installer's signature check sees what it would see on Windows.
#pragma once

#include <string>

#include "tools/services/test_ca.h"

namespace services {

// The publisher the test CA signs stand-in installers for (CORVANE_INSTALLER_PUBLISHER).
inline constexpr const char* kTestPublisher = "Corvane Test Publisher";

// A PE32 image (one code section, one ".linux" section holding program).
std::string wrapProgramInPe(const std::string& program);

// Signs image (a PE) with the certificate and key; workFolder holds the temporary
// files. An empty string when osslsigncode fails.
std::string signImage(const std::string& image, const CertifiedKey& signer, const std::string& workFolder);

// program wrapped when it is not a PE yet, then signed.
std::string signedInstaller(const std::string& program, const CertifiedKey& signer, const std::string& workFolder);

}  // namespace services
