// The machine identifier sent with every telemetry event ("mnq_mac", "device_id").
// ConfigImp::getPCIDNew / getPCIDOld (declared in acquire/config_imp.h) are the
// entries; this header holds the pieces they are built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace identity {

// Registry key (HKEY_CURRENT_USER) and values, the data file, and the lock guarding it.
inline constexpr const char* kRegistryKey = "Software\\cv\\qrhost";
inline constexpr const char* kPlainValue = "pcid";
inline constexpr const char* kProtectedValue = "pcidex";
inline constexpr const wchar_t* kDataFileName = L"marwick_tessaro.data";
inline constexpr const wchar_t* kDataFileMutex = L"{0FD6A4D5-64F8-4417-8717-FDCFAC4728AE}";

// True when the text without its blanks (spaces) is longer than 29 characters.
bool isValidPcid(const std::string& text);

// The MD5 of the sorted adapter addresses ("2-" style count prefix for more than one
// adapter); empty when the machine has no adapter with a non-zero address.
std::string makeMacIdentifier();

// The protected copy: identifier + its characters 6, 12 and 20, AES-encrypted, Base64.
// encode gives empty for an identifier shorter than 21 characters.
std::string encodeProtectedPcid(const std::string& pcid);
// False when the text does not decode, decrypt or carry the right check characters.
bool decodeProtectedPcid(const std::string& text, std::string& pcid);

// How long getPCIDOld tries to take the data-file lock before it derives an
// identifier without reading the file (3 s in the product), and the pause between tries.
void setLockWaitForTest(std::int64_t totalMs);  // negative = the product value again

}  // namespace identity

// AES-128-CBC with the fixed key and IV, PKCS #7 padding. 0 on success, -1 on failure.
class AESUtils {
 public:
  static int aes_encrypt(const unsigned char* data, std::size_t size, std::string& out);
  static int aes_decrypt(const unsigned char* data, std::size_t size, std::string& out);
};
