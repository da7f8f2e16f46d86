/*
 * Builds a throwaway certificate authority with OpenSSL. The constructor makes an EC key and a
 * self-signed CA certificate, and keeps both the raw handles and their PEM text. issueServer and
 * issueCodeSigning both go through issue, which signs a fresh leaf with the CA key. A failed CA or
 * a failed step yields a CertifiedKey with empty strings, so callers check the PEM text rather
 * than a status. The destructor frees the CA handles; each leaf key and certificate is freed
 * inside issue once it has been turned into PEM.
 */
#include "tools/services/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>

namespace services {

namespace {

// EC keys are quick to make; code signing keeps RSA, which every signing tool takes.
EVP_PKEY* makeKey(bool rsa = false) { return rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"); }

// Writes the private key unencrypted (no cipher, no passphrase) into a memory BIO. The buffer from
// BIO_get_mem_data belongs to the BIO, so it is copied into a string before the BIO is freed.
std::string keyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// Same memory-BIO round trip as keyToPem, for a certificate.
std::string certToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// Builds one extension from its OpenSSL config string. The issuer is set so that values such as
// keyid:always can read the issuer's key identifier and "hash" can read the subject key. A string
// OpenSSL rejects leaves the certificate without that extension, with no error.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext != nullptr) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

// Uses sixteen random bytes with the top bit cleared so the DER integer stays positive; for
// example, a first byte 0xC3 becomes 0x43.
void setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  bytes[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
}

// Validity is counted in whole days from now: notBeforeDays -1 and validDays 365 give a window
// from one day ago to 364 days ahead. Version value 2 means X.509 v3, which the later extensions
// need. The issuer and the extensions are left to the caller.
X509* newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, int notBeforeDays, int validDays) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  setRandomSerial(cert);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(notBeforeDays) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(notBeforeDays + validDays) * 86400);
  X509_set_pubkey(cert, subjectKey);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corvane Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

// True for an IPv4 dotted address or an IPv6 literal; the 16-byte buffer only takes the parsed
// bytes and is large enough for either family.
bool isIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

// If key generation or signing fails, both members stay null, so valid() is false and every issue
// call returns empty PEM text.
TestCa::TestCa(const std::string& commonName) {
  EVP_PKEY* key = makeKey();
  if (key == nullptr) return;
  X509* cert = newCertificate(key, commonName, -1, 3650);
  // The certificate is self-signed: the issuer name equals the subject name, and addExtension gets
  // the certificate itself as issuer.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  addExtension(cert, cert, NID_subject_key_identifier, "hash");
  if (X509_sign(cert, key, EVP_sha256()) == 0) {
    X509_free(cert);
    EVP_PKEY_free(key);
    return;
  }
  // Ownership of the key and certificate moves to the members only after a successful signature;
  // the destructor frees them.
  key_ = key;
  cert_ = cert;
  certPem_ = certToPem(cert);
  keyPem_ = keyToPem(key);
}

TestCa::~TestCa() {
  if (cert_ != nullptr) X509_free(static_cast<X509*>(cert_));
  if (key_ != nullptr) EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

// With no names, the common name falls back to localhost and no subjectAltName is added.
CertifiedKey TestCa::issueServer(const std::vector<std::string>& names, int notBeforeDays, int validDays) const {
  return issue(names.empty() ? "localhost" : names.front(), names, false, notBeforeDays, validDays);
}

// Starts one day in the past and lasts 365 days; the key is RSA, because makeKey(true) chooses it.
CertifiedKey TestCa::issueCodeSigning(const std::string& commonName) const {
  return issue(commonName, {}, true, -1, 365);
}

// The leaf gets its own new key and is signed with the CA's private key_, while caCert supplies
// the issuer name and the authority key identifier.
CertifiedKey TestCa::issue(const std::string& commonName, const std::vector<std::string>& names,
                           bool codeSigning, int notBeforeDays, int validDays) const {
  CertifiedKey result;
  if (!valid()) return result;
  X509* caCert = static_cast<X509*>(cert_);
  EVP_PKEY* key = makeKey(codeSigning);
  if (key == nullptr) return result;
  X509* cert = newCertificate(key, commonName, notBeforeDays, validDays);
  X509_set_issuer_name(cert, X509_get_subject_name(caCert));
  addExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert, caCert, NID_authority_key_identifier, "keyid:always");
  if (codeSigning) {
    addExtension(cert, caCert, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, caCert, NID_ext_key_usage, "codeSigning");
  } else {
    addExtension(cert, caCert, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
    std::string san;
    for (const std::string& name : names) {
      if (!san.empty()) san += ",";
      san += (isIpAddress(name) ? "IP:" : "DNS:") + name;
    }
    if (!san.empty()) addExtension(cert, caCert, NID_subject_alt_name, san);
  }
  // If signing fails, the result stays empty. The leaf certificate and key are freed in either
  // case, because only their PEM copies leave this function.
  if (X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256()) != 0) {
    result.certPem = certToPem(cert);
    result.keyPem = keyToPem(key);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

// Truncates the file and writes in binary mode; the stream state after the write is the only error
// report.
bool writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace services
