/*
 * Checks the Authenticode signature of a PE file and reports a Verdict. parsePe locates the
 * checksum, the certificate directory entry and the certificate table. The PKCS #7 message in the
 * table yields the signed image digest through parseIndirectData, and imageDigest recomputes that
 * digest over the file with those three parts left out. The message is then verified against a
 * store built from PEM text. Last, the signer must carry the code-signing usage and a common name
 * equal to the expected publisher. verifyFile feeds a mapped file with the deployment's publisher
 * and certificates.
 */
#include "utility/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "utility/deployment.h"
#include "utility/file_handle.h"
#include "utility/http_client.h"

namespace utility::authenticode {

namespace {

// Content type of SpcIndirectDataContent, which an Authenticode signed-data message must carry.
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// WIN_CERTIFICATE revision and type values that the first table entry must have.
constexpr std::uint16_t kCertRevision2 = 0x0200;
constexpr std::uint16_t kCertTypePkcsSignedData = 0x0002;

// Little-endian reads. p[3] is widened before the 24-bit shift so it does not go through a signed
// int; callers must keep the bytes in range.
std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

Verdict fail(Result result, std::string detail, std::string signer = {}) {
  Verdict v;
  v.result = result;
  v.detail = std::move(detail);
  v.signer = std::move(signer);
  return v;
}

// Where the parts of a PE image that the image digest leaves out lie.
struct PeLayout {
  std::size_t checksum = 0;       // the 4-byte CheckSum field
  std::size_t securityEntry = 0;  // the 8-byte certificate table directory entry
  std::size_t certTable = 0;      // offset of the certificate table
  std::size_t certTableSize = 0;
};

// Fills layout; an empty string on success, else what is wrong.
std::string parsePe(const unsigned char* data, std::size_t size, PeLayout& layout, bool& isPe) {
  isPe = false;
  // 0x40 bytes are needed to read the header offset at 0x3C.
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return "no MZ header";
  std::size_t pe = le32(data + 0x3C);
  // "PE\0\0" plus the 20-byte file header make 24 bytes. pe > size is tested first so size - pe
  // cannot wrap.
  if (pe > size || size - pe < 24 || std::memcmp(data + pe, "PE\0\0", 4) != 0) return "no PE header";
  std::size_t optional = pe + 24;
  // The optional-header size sits 16 bytes into the file header, i.e. pe + 20.
  std::size_t optionalSize = le16(data + pe + 20);
  if (optionalSize > size - optional || optionalSize < 2) return "optional header outside the file";
  std::uint16_t magic = le16(data + optional);
  // Offset of the data directories inside the optional header: 96 for PE32 (0x10b), 112 for PE32+
  // (0x20b).
  std::size_t directories = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
  if (directories == 0 || optionalSize < directories + 5 * 8) return "unknown optional header";
  // The directory count is the 4 bytes just before the directories; the certificate table is entry
  // index 4, so fewer than 5 entries means none.
  if (le32(data + optional + directories - 4) < 5) return "no certificate table entry";
  isPe = true;
  layout.checksum = optional + 64;
  // Example: PE32+ with pe 0x80 gives optional 0x98, checksum 0xD8 and securityEntry 0x128. This
  // entry holds a file offset, not an address in memory.
  layout.securityEntry = optional + directories + 4 * 8;
  layout.certTable = le32(data + layout.securityEntry);
  layout.certTableSize = le32(data + layout.securityEntry + 4);
  if (layout.certTable == 0 || layout.certTableSize == 0) return "no certificate table";
  std::size_t headersEnd = optional + optionalSize;
  // Tested by subtraction so the sum cannot overflow. The table must also lie past the headers,
  // which keeps the digest ranges in order.
  if (layout.certTable < headersEnd || layout.certTable > size || layout.certTableSize > size - layout.certTable)
    return "certificate table outside the file";
  // Bytes after the table would not be covered by the digest.
  if (layout.certTable + layout.certTableSize != size) return "data after the certificate table";
  return {};
}

// One DER element: tag, and where its content lies. False when it does not fit.
struct Der {
  unsigned char tag = 0;
  const unsigned char* start = nullptr;    // the tag byte
  const unsigned char* content = nullptr;
  std::size_t length = 0;
  const unsigned char* end() const { return content + length; }
  std::size_t total() const { return static_cast<std::size_t>(end() - start); }
};

// Reads one element with a single-byte tag. Lengths use the short form or the long form with 1 to
// 4 bytes; 0x80 (indefinite) is refused. Example: 30 82 01 00 gives tag 0x30, length 256, content
// at p + 4.
bool readDer(const unsigned char* p, const unsigned char* limit, Der& out) {
  if (p >= limit || limit - p < 2) return false;
  out.start = p;
  out.tag = p[0];
  std::size_t length = p[1];
  const unsigned char* q = p + 2;
  if (length & 0x80) {
    std::size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(limit - q) < bytes) return false;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | *q++;
  }
  if (static_cast<std::size_t>(limit - q) < length) return false;
  out.content = q;
  out.length = length;
  return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//   messageDigest DigestInfo }; DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
// signedBytes: the content octets the PKCS #7 message digest covers (the sequence
// without its own tag and length).
bool parseIndirectData(const unsigned char* der, std::size_t size, const EVP_MD*& md, std::string& digest,
                       const unsigned char*& signedBytes, std::size_t& signedLength) {
  // Walks outer SEQUENCE, then past the data SEQUENCE (only its end is used), then DigestInfo and
  // AlgorithmIdentifier to the OID. The OCTET STRING is read after the algorithm, so any algorithm
  // parameters are skipped.
  const unsigned char* limit = der + size;
  Der outer, data, digestInfo, algorithm, oid, octets;
  if (!readDer(der, limit, outer) || outer.tag != 0x30) return false;
  if (!readDer(outer.content, outer.end(), data) || data.tag != 0x30) return false;
  if (!readDer(data.end(), outer.end(), digestInfo) || digestInfo.tag != 0x30) return false;
  if (!readDer(digestInfo.content, digestInfo.end(), algorithm) || algorithm.tag != 0x30) return false;
  if (!readDer(algorithm.content, algorithm.end(), oid) || oid.tag != 0x06) return false;
  if (!readDer(algorithm.end(), digestInfo.end(), octets) || octets.tag != 0x04) return false;
  // d2i_ASN1_OBJECT needs the whole element, so it starts at the tag with total() bytes.
  const unsigned char* p = oid.start;
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.total()));
  if (object == nullptr) return false;
  int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  // MD5 is refused: its collisions are cheap.
  if (nid != NID_sha1 && nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512) return false;
  md = EVP_get_digestbynid(nid);
  if (md == nullptr) return false;
  digest.assign(reinterpret_cast<const char*>(octets.content), octets.length);
  // These pointers lie inside the message's own data and stay valid only while the PKCS7 object
  // lives.
  signedBytes = outer.content;
  signedLength = outer.length;
  return true;
}

// Hashes three ranges: the start up to the checksum, from after it up to the directory entry, and
// from after that up to the table. Nothing from the table onward is hashed, which is why parsePe
// demands the table end the file. Any failure returns an empty string.
std::string imageDigest(const unsigned char* data, const PeLayout& layout, const EVP_MD* md) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  bool ok = EVP_DigestUpdate(ctx.get(), data, layout.checksum) == 1 &&
            EVP_DigestUpdate(ctx.get(), data + layout.checksum + 4, layout.securityEntry - layout.checksum - 4) == 1 &&
            EVP_DigestUpdate(ctx.get(), data + layout.securityEntry + 8, layout.certTable - layout.securityEntry - 8) == 1;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

// Uses the first common name in the subject, converted to UTF-8. It is empty when there is none or
// the conversion fails.
std::string commonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// Takes the most recent queued error text, then clears the queue. The text is empty when nothing
// was queued.
std::string opensslError() {
  unsigned long code = ERR_peek_last_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// Adds every certificate the PEM text holds. The store keeps its own reference, so the local one
// is freed. Unreadable text leaves the store without certificates.
X509_STORE* makeStore(const std::string& pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio != nullptr) {
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  // PKCS7_verify checks the S/MIME purpose by default; code signing is checked below.
  X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
  return store;
}

}  // namespace

// Stable names for logging; a value outside the enumeration gives "unknown".
const char* resultName(Result result) {
  switch (result) {
    case Result::Ok: return "ok";
    case Result::NoFile: return "no_file";
    case Result::NotPe: return "not_pe";
    case Result::Unsigned: return "unsigned";
    case Result::BadSignature: return "bad_signature";
    case Result::DigestMismatch: return "digest_mismatch";
    case Result::Untrusted: return "untrusted";
    case Result::WrongPublisher: return "wrong_publisher";
  }
  return "unknown";
}

Verdict verifyImage(const unsigned char* data, std::size_t size, const std::string& publisher,
                    const std::string& trustedPem) {
  // A missing or empty buffer is reported as NotPe rather than NoFile.
  if (data == nullptr || size == 0) return fail(Result::NotPe, "empty file");
  PeLayout layout;
  bool isPe = false;
  std::string problem = parsePe(data, size, layout, isPe);
  if (!isPe) return fail(Result::NotPe, problem);
  if (!problem.empty()) return fail(Result::Unsigned, problem);

  // Only the entry at the start of the table is read: length, revision and type, then the PKCS #7
  // bytes from offset 8.
  const unsigned char* entry = data + layout.certTable;
  std::size_t entryLength = le32(entry);
  if (layout.certTableSize < 8 || entryLength < 8 || entryLength > layout.certTableSize ||
      le16(entry + 4) != kCertRevision2 || le16(entry + 6) != kCertTypePkcsSignedData)
    return fail(Result::BadSignature, "no PKCS #7 certificate entry");

  const unsigned char* cursor = entry + 8;
  // Decoding is bounded by the entry's own length minus its 8-byte header.
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(entryLength - 8)),
                                                   PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr || p7->d.sign->contents == nullptr)
    return fail(Result::BadSignature, "not a signed PKCS #7 message");
  PKCS7* content = p7->d.sign->contents;
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> spc(OBJ_txt2obj(kSpcIndirectDataOid, 1),
                                                                ASN1_OBJECT_free);
  // The inner content must be SpcIndirectDataContent, kept as a raw SEQUENCE whose bytes
  // parseIndirectData reads.
  if (!spc || content->type == nullptr || OBJ_cmp(content->type, spc.get()) != 0 || content->d.other == nullptr ||
      content->d.other->type != V_ASN1_SEQUENCE || content->d.other->value.sequence == nullptr)
    return fail(Result::BadSignature, "not an Authenticode signature");
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1)
    return fail(Result::BadSignature, "not exactly one signer");

  ASN1_STRING* sequence = content->d.other->value.sequence;
  const EVP_MD* md = nullptr;
  std::string signedDigest;
  const unsigned char* signedBytes = nullptr;
  std::size_t signedLength = 0;
  if (!parseIndirectData(sequence->data, static_cast<std::size_t>(sequence->length), md, signedDigest, signedBytes,
                         signedLength))
    return fail(Result::BadSignature, "unreadable or weak signed digest");

  // The digest algorithm is the one named inside the signed content, limited by parseIndirectData
  // to the SHA family.
  std::string actual = imageDigest(data, layout, md);
  if (actual.empty() || actual != signedDigest) return fail(Result::DigestMismatch, "the image digest differs");

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(makeStore(trustedPem), X509_STORE_free);
  // These content octets are given to PKCS7_verify as the data the message digest covers;
  // PKCS7_BINARY keeps them from any text translation.
  std::unique_ptr<BIO, decltype(&BIO_free)> signedData(
      BIO_new_mem_buf(signedBytes, static_cast<int>(signedLength)), BIO_free);
  if (!store || !signedData) return fail(Result::Untrusted, "out of memory");
  // Cleared first so opensslError reports only errors raised by this check.
  ERR_clear_error();
  if (PKCS7_verify(p7.get(), nullptr, store.get(), signedData.get(), nullptr, PKCS7_BINARY) != 1)
    return fail(Result::Untrusted, "signature or chain does not verify: " + opensslError());

  // The returned stack is new, but its certificates belong to p7. The name and usage are therefore
  // read before only the stack is freed.
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  X509* signer = signers != nullptr && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  std::string name = signer != nullptr ? commonName(signer) : std::string();
  // The extended key usage extension must be present and include code signing; a certificate
  // without it is refused.
  bool codeSigning = signer != nullptr && (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
                     (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) != 0;
  sk_X509_free(signers);
  if (signer == nullptr) return fail(Result::Untrusted, "signer certificate not found");
  if (!codeSigning) return fail(Result::Untrusted, "signer certificate is not for code signing", name);
  // Exact byte comparison of the common name. An empty expected publisher always gives
  // WrongPublisher.
  if (publisher.empty() || name != publisher)
    return fail(Result::WrongPublisher, "signed by \"" + name + "\", expected \"" + publisher + "\"", name);
  Verdict ok;
  ok.result = Result::Ok;
  ok.signer = name;
  return ok;
}

// The mapped bytes stay valid while file lives, which covers the whole verifyImage call.
Verdict verifyFile(const std::wstring& path) {
  MappedFile file;
  if (!file.open(path)) return fail(Result::NoFile, "cannot open the file");
  return verifyImage(file.data(), file.size(), deployment::installerPublisher(), http::trustedCertificates());
}

}  // namespace utility::authenticode
