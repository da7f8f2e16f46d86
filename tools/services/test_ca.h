// A small certificate authority for the local services: a CA certificate, server
// certificates for 127.0.0.1 and localhost, and code-signing certificates for
// signed installer fixtures. Keys and certificates travel as PEM text.
#pragma once

#include <string>
#include <vector>

namespace services {

struct CertifiedKey {
  std::string certPem;
  std::string keyPem;
};

class TestCa {
 public:
  // Creates a fresh self-signed CA (EC P-256) valid from yesterday for ten years.
  explicit TestCa(const std::string& commonName = "Corvane Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool valid() const { return key_ != nullptr && cert_ != nullptr; }
  const std::string& certPem() const { return certPem_; }
  const std::string& keyPem() const { return keyPem_; }

  // A TLS server certificate for the names given ("127.0.0.1" becomes an IP entry).
  // The validity window starts notBeforeDays from now (negative = in the past).
  CertifiedKey issueServer(const std::vector<std::string>& names, int notBeforeDays = -1,
                           int validDays = 365) const;
  // A code-signing certificate (extended key usage codeSigning).
  CertifiedKey issueCodeSigning(const std::string& commonName) const;

 private:
  CertifiedKey issue(const std::string& commonName, const std::vector<std::string>& names,
                     bool codeSigning, int notBeforeDays, int validDays) const;
  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
  std::string certPem_;
  std::string keyPem_;
};

// Writes text to a host file; false on failure.
bool writeTextFile(const std::string& path, const std::string& text);

}  // namespace services
