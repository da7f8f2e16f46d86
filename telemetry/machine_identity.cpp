// The machine identifier: the registry copies "pcidex" (ours) and "pcid" (the
// product family's), the data file, and derivation from the network adapters.
#include "telemetry/machine_identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "acquire/config_imp.h"
#include "utility/codec.h"
#include "utility/log.h"
#include "utility/machine.h"
#include "utility/network_adapters.h"
#include "utility/registry.h"
#include "utility/usystem.h"
#include "utility/wintypes.h"

namespace {

using namespace utility::reg;
using utility::DWORD;

constexpr std::size_t kBlock = 16;
// "dovaror20010914" and its terminating zero: 16 bytes.
constexpr unsigned char kAesKey[kBlock] = {'d', 'o', 'v', 'a', 'r', 'o', 'r', '2',
                                           '0', '0', '1', '0', '9', '1', '4', '\0'};

// The IV is sixteen ASCII digits put together from two constants, so that it does
// not sit in the binary as one readable string.
std::string makeIv() {
  constexpr unsigned kHigh = 73915264u;
  constexpr unsigned kLow = 80462137u;
  char text[kBlock + 1];
  // Both constants have eight digits, so the text is exactly sixteen characters, and it is copied
  // without its terminator.
  std::snprintf(text, sizeof text, "%08u%08u", kHigh, kLow);
  return std::string(text, kBlock);
}

// Characters at these indexes are appended as a check by encodeProtectedPcid and compared by
// decodeProtectedPcid; index 20 is why encode needs 21 characters.
constexpr std::size_t kCheckPositions[3] = {6, 12, 20};
constexpr std::size_t kDataFileMaxBytes = 128;
constexpr std::int64_t kLockWaitMs = 3000;
constexpr int kLockPauseMs = 20;
std::atomic<std::int64_t> g_lockWaitMs{kLockWaitMs};

// One pass of AES-128-CBC without padding over whole blocks.
bool cbcPass(bool encrypt, const unsigned char* in, std::size_t size, std::string& out, const char* context) {
  // Padding is off, so the input must be whole blocks: aes_encrypt pads first and aes_decrypt
  // checks the size. The context is freed on every path.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string iv = makeIv();
  bool keyed = ctx != nullptr &&
               EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kAesKey,
                                 reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1 &&
               EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (!keyed) {
    writeLog(context, __LINE__, L"set key error");
    EVP_CIPHER_CTX_free(ctx);
    return false;
  }
  // One spare block leaves room for the final call; without padding the output is as long as the
  // input.
  std::vector<unsigned char> buffer(size + kBlock);
  int written = 0, tail = 0;
  bool ok = EVP_CipherUpdate(ctx, buffer.data(), &written, in, static_cast<int>(size)) == 1 &&
            EVP_CipherFinal_ex(ctx, buffer.data() + written, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    writeLog(context, __LINE__, L"cipher error");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written + tail));
  return true;
}

// Missing bytes stay zero and bytes past the sixth are ignored, so {0x00, 0x1a, 0x2b} gives
// "001A2B000000".
std::string toUpperHexAddress(const std::vector<unsigned char>& address) {
  unsigned char b[6] = {0, 0, 0, 0, 0, 0};
  std::copy_n(address.begin(), std::min<std::size_t>(address.size(), 6), b);
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

std::string readRegistryString(const char* valueName, const wchar_t* openErrorFormat, const char* context) {
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_READ, &key) != 0) {
    writeLog(context, __LINE__, openErrorFormat, static_cast<int>(utility::GetLastError()));
    return {};
  }
  std::string value;
  DWORD type = 0, bytes = 0;
  // The first query asks only for type and size; anything but a non-empty REG_SZ gives an empty
  // result, as does a failed open.
  if (RegQueryValueExA(key, valueName, &type, nullptr, &bytes) == 0 && type == REG_SZ && bytes > 0) {
    // One zero byte beyond the stored size ends the text even when it was stored without a
    // terminator.
    std::vector<char> data(bytes + 1, '\0');
    if (RegQueryValueExA(key, valueName, &type, data.data(), &bytes) == 0) value = data.data();
  }
  RegCloseKey(key);
  return value;
}

bool writeProtectedCopy(const std::string& text) {
  HKEY key = 0;
  LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, identity::kRegistryKey, KEY_WRITE, &key);
  if (result == 0) {
    // The size counts the terminating zero.
    result = RegSetValueExA(key, identity::kProtectedValue, REG_SZ, text.c_str(),
                            static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  if (result != 0) {
    writeLog("ConfigImp::getPCIDNew", __LINE__, L"write pcidex error %d", static_cast<int>(result));
    return false;
  }
  return true;
}

// The data file is read as UTF-16LE text (as the product family writes wide text),
// up to its first zero character; an optional byte-order mark is skipped. What it holds
// counts only when it has an identifier's form: printable ASCII (the digits, letters,
// "-" and "_" of the derived identifiers, blanks allowed) and valid by isValidPcid.
// Narrow text read this way pairs its bytes into CJK characters and is refused.
bool hasIdentifierForm(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return identity::isValidPcid(utility::wideToAnsi(text));
}

std::string identifierFromDataFile(const std::string& bytes) {
  // An odd trailing byte is dropped so that only whole UTF-16 units are decoded: 31 bytes give 15
  // characters.
  std::wstring wide = utility::utf16leToWide(bytes.substr(0, bytes.size() & ~std::size_t{1}));
  if (!wide.empty() && wide.front() == 0xFEFF) wide.erase(0, 1);
  std::size_t zero = wide.find(L'\0');
  if (zero != std::wstring::npos) wide.resize(zero);
  if (!hasIdentifierForm(wide)) {
    writeLog("ConfigImp::getPCIDOld", __LINE__, L"pcid file holds no identifier, ignored");
    return {};
  }
  return utility::wideToAnsi(wide);
}

// Takes the data-file lock: retries while another holder has it, with a short pause,
// up to the lock wait. Returns the handle, or none when the lock could not be had.
utility::usystem::MutexHandle takeDataFileLock() {
  // With the default 3000 ms and 20 ms pauses that is about 150 tries at most; a wait of 0 gives
  // one try.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lockWaitMs.load());
  for (;;) {
    auto handle = utility::usystem::createMutex(identity::kDataFileMutex, true, true);
    if (handle) return handle;
    utility::DWORD error = utility::GetLastError();
    // Only an already-exists error counts as the lock being held elsewhere; any other error gives
    // up at once.
    if (error != utility::kErrorAlreadyExists) {
      writeLog("ConfigImp::getPCIDOld", __LINE__, L"create pcid mutex error %d", static_cast<int>(error));
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPauseMs));
  }
}

std::string readDataFile() {
  std::wstring path = utility::machine::appDataDir() + L"\\" + identity::kDataFileName;
  auto lock = takeDataFileLock();
  // Without the lock the file is not read, and the caller derives an identifier instead.
  if (!lock) {
    writeLog("ConfigImp::getPCIDOld", __LINE__, L"pcid file lock not taken, deriving the identifier");
    return {};
  }
  std::string id;
  std::ifstream in(utility::machine::toHostPath(path), std::ios::binary);
  if (in) {
    std::string bytes(kDataFileMaxBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Reads of 30 bytes or fewer are skipped: 15 characters cannot pass isValidPcid, which needs
    // more than 29.
    if (bytes.size() > 30) id = identifierFromDataFile(bytes);
  }
  lock.close();
  return id;
}

std::string randomDigits() {
  // Seeded with the time in seconds, so calls in the same second give the same digits; 32 digits
  // always pass isValidPcid.
  std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += static_cast<char>('0' + generator() % 10);
  return digits;
}

std::string deriveIdentifier() {
  std::string id = identity::makeMacIdentifier();
  if (id.empty()) id = utility::wideToAnsi(utility::usystem::createGuidString());
  // Whichever of the adapter hash or the GUID text was chosen is replaced by random digits when it
  // fails isValidPcid.
  if (!identity::isValidPcid(id)) id = randomDigits();
  return id;
}

}  // namespace

namespace identity {

bool isValidPcid(const std::string& text) {
  std::string compact = text;
  // Blanks are removed before counting, so 30 characters that include two spaces count as 28 and
  // are refused.
  utility::removeSpaces(compact);
  return compact.size() > 29;
}

std::string makeMacIdentifier() {
  std::vector<utility::net::AdapterInfo> adapters;
  if (utility::net::getAdaptersInfo(adapters) != utility::kErrorSuccess) return {};
  std::vector<std::string> texts;
  for (const auto& adapter : adapters) {
    // Adapters with an all-zero or empty address are left out, since std::all_of is true for an
    // empty range.
    bool allZero = std::all_of(adapter.address.begin(), adapter.address.end(),
                               [](unsigned char b) { return b == 0; });
    if (!allZero) texts.push_back(toUpperHexAddress(adapter.address));
  }
  if (texts.empty()) return {};
  // Sorting makes the hash independent of adapter order; "001122334455" and "AABBCCDDEEFF" join as
  // "001122334455|AABBCCDDEEFF".
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty()) joined += '|';
    joined += text;
  }
  std::string digest;
  if (utility::md5Hex(joined.data(), static_cast<long>(joined.size()), digest) != 1) return {};
  // The count is printed in hex: two adapters give "2-", sixteen give "10-", and one adapter gets
  // no prefix.
  if (texts.size() > 1) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%zx-", texts.size());
    digest = prefix + digest;
  }
  return digest;
}

std::string encodeProtectedPcid(const std::string& pcid) {
  if (pcid.size() <= kCheckPositions[2]) return {};
  std::string plain = pcid;
  // A 32-character identifier becomes 35 characters; PKCS #7 padding brings it to 48 bytes, which
  // Base64 turns into 64 characters.
  for (std::size_t pos : kCheckPositions) plain += pcid[pos];
  std::string cipher;
  if (AESUtils::aes_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), cipher) != 0)
    return {};
  return utility::base64Encode(cipher);
}

bool decodeProtectedPcid(const std::string& text, std::string& pcid) {
  std::string cipher = utility::base64Decode(text);
  std::string plain;
  if (cipher.empty() ||
      AESUtils::aes_decrypt(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), plain) != 0)
    return false;
  // The identifier is a text: anything after a zero byte is not part of it.
  plain.resize(std::min(plain.size(), plain.find('\0')));
  std::size_t n = plain.size();
  // At least 31 characters are needed: 28 or more of identifier and three check characters.
  if (n <= 30) return false;
  // For n = 35 this compares plain[6] with plain[32], plain[12] with plain[33] and plain[20] with
  // plain[34].
  if (plain[kCheckPositions[0]] != plain[n - 3] || plain[kCheckPositions[1]] != plain[n - 2] ||
      plain[kCheckPositions[2]] != plain[n - 1])
    return false;
  pcid = plain.substr(0, n - 3);
  return true;
}

// A negative value restores the 3000 ms default; 0 gives a single try.
void setLockWaitForTest(std::int64_t totalMs) { g_lockWaitMs = totalMs < 0 ? kLockWaitMs : totalMs; }

}  // namespace identity

int AESUtils::aes_encrypt(const unsigned char* data, std::size_t size, std::string& out) {
  // Every added byte equals pad: 35 bytes get 13 bytes of value 13, and 32 bytes get a whole block
  // of 16s.
  std::size_t pad = kBlock - size % kBlock;  // 1..16: a whole block when already aligned
  std::string padded(reinterpret_cast<const char*>(data), size);
  padded.append(pad, static_cast<char>(pad));
  return cbcPass(true, reinterpret_cast<const unsigned char*>(padded.data()), padded.size(), out,
                 "AESUtils::aes_encrypt")
             ? 0
             : -1;
}

int AESUtils::aes_decrypt(const unsigned char* data, std::size_t size, std::string& out) {
  const char* context = "AESUtils::aes_decrypt";
  // A non-empty run of whole blocks means the decrypted text below has at least one block, and so
  // a last byte.
  if (data == nullptr || size == 0 || size % kBlock != 0) {
    writeLog(context, __LINE__, L"bad data size %d", static_cast<int>(size));
    return -1;
  }
  std::string plain;
  if (!cbcPass(false, data, size, plain, context)) return -1;
  unsigned char n = static_cast<unsigned char>(plain.back());
  // The last byte gives the padding length, and each of the last n bytes must equal it before they
  // are cut.
  if (n < 1 || n > kBlock) {
    writeLog(context, __LINE__, L"bad padding byte");
    return -1;
  }
  for (std::size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<unsigned char>(plain[i]) != n) {
      writeLog(context, __LINE__, L"bad padding");
      return -1;
    }
  }
  plain.resize(plain.size() - n);
  out = std::move(plain);
  return 0;
}

// ---- ConfigImp: the identifier entries ----

std::wstring ConfigImp::getPCIDNew() {
  // Only a non-empty cached value ends the search; an empty one sends each call through the
  // sources again.
  std::wstring cached = cachedPcid();
  if (!cached.empty()) return cached;

  std::string stored = readRegistryString(identity::kProtectedValue, L"read pcmac from  user reg error %d",
                                          "ConfigImp::getPCIDNew");
  std::string pcid;
  // A protected copy that decodes with matching check characters is used as is, and nothing is
  // written.
  if (!stored.empty() && identity::decodeProtectedPcid(stored, pcid)) {
    setCachedPcid(utility::ansiToWide(pcid));
    return cachedPcid();
  }

  // Otherwise the older sources give the identifier, which is cached and then stored as a
  // protected copy for later runs; identifiers of 20 characters or fewer are not stored.
  pcid = getPCIDOld();
  setCachedPcid(utility::ansiToWide(pcid));
  std::string protectedCopy = identity::encodeProtectedPcid(pcid);
  if (!protectedCopy.empty()) writeProtectedCopy(protectedCopy);
  return cachedPcid();
}

std::string ConfigImp::getPCIDOld() {
  // Order: the plain registry value if it passes isValidPcid, then the data file under its lock,
  // then derivation; nothing found here is written back.
  std::string pcid = readRegistryString(identity::kPlainValue, L"read rcmac from  user reg error %d",
                                        "ConfigImp::getPCIDOld");
  if (!pcid.empty() && identity::isValidPcid(pcid)) return pcid;
  pcid = readDataFile();
  if (!pcid.empty()) return pcid;
  return deriveIdentifier();
}
