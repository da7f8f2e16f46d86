// Authenticode verification of a PE image: the embedded PKCS #7 signature must be
// intact, its signed digest must match the image's own digest, the signer's chain
// must lead to a trusted root (the system's plus the deployment's CA bundle), and
// the signer's subject common name must be the expected publisher.
#pragma once

#include <cstddef>
#include <string>

namespace utility::authenticode {

enum class Result {
  Ok,
  NoFile,          // missing or unreadable
  NotPe,           // not a PE image, or its headers are damaged
  Unsigned,        // no certificate table, or one that lies outside the file
  BadSignature,    // the PKCS #7 blob is damaged, or is not an Authenticode signature
  DigestMismatch,  // the image is not what was signed
  Untrusted,       // the signature or the signer's chain does not verify
  WrongPublisher,  // a valid signature of somebody else
};

struct Verdict {
  Result result = Result::NoFile;
  std::string signer;  // the signer's subject common name, when it was found
  std::string detail;  // what failed, for the log
  bool ok() const { return result == Result::Ok; }
};

// A short ASCII name of the result ("unsigned", "digest_mismatch", ...).
const char* resultName(Result result);

// trustedPem: the PEM certificates of the trusted roots.
Verdict verifyImage(const unsigned char* data, std::size_t size, const std::string& publisher,
                    const std::string& trustedPem);

// Verifies the file at a Windows path against the system's roots plus
// CORVANE_CA_BUNDLE and the deployment's installer publisher.
Verdict verifyFile(const std::wstring& path);

}  // namespace utility::authenticode
