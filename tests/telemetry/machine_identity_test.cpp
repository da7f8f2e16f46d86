/*
 * Tests how the machine identifier is found and kept. The file covers the MAC-based identifier,
 * the validity rule, the host adapter table read from a sysfs-style folder, and the AES round trip
 * and padding checks. It also covers the lookup of ConfigImp's getPCIDNew and getPCIDOld over the
 * protected registry copy pcidex, the plain value pcid, the UTF-16 data file and derivation.
 * Fixture tests get a fresh TestMachine, so registry and files start empty, along with a fixed
 * pair of fake adapters. TearDown clears every test hook and the cached identifier, because
 * ConfigImp is one instance shared by all tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "acquire/config_imp.h"
#include "support/test_machine.h"
#include "telemetry/machine_identity.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/network_adapters.h"
#include "utility/registry.h"
#include "utility/usystem.h"

using testing_support::LogRecorder;
using testing_support::TestMachine;
using utility::net::AdapterInfo;

namespace {

std::string md5(const std::string& text) {
  std::string digest;
  // md5Hex writes the hex digest into its out-parameter and takes the length as a long.
  utility::md5Hex(text.data(), static_cast<long>(text.size()), digest);
  return digest;
}

AdapterInfo adapter(const std::string& name, std::vector<unsigned char> address) { return {name, std::move(address)}; }

const std::vector<AdapterInfo> kTwoAdapters = {adapter("eth0", {0x00, 0xAA, 0x11, 0xBB, 0x22, 0xCC}),
                                               adapter("wlan0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})};
const std::vector<AdapterInfo> kOtherAdapter = {adapter("eth1", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})};

// An absent value reads as an empty string, so an expected "" means the value was never written.
std::string readPlain(const char* value) {
  std::wstring text;
  if (!utility::reg::readString(utility::reg::HKEY_CURRENT_USER, L"Software\\cv\\qrhost", utility::utf8ToWide(value),
                                text))
    return {};
  return utility::wideToAnsi(text);
}

void writePlain(const char* value, const std::string& text) {
  ASSERT_TRUE(utility::reg::writeString(utility::reg::HKEY_CURRENT_USER, L"Software\\cv\\qrhost",
                                        utility::utf8ToWide(value), utility::ansiToWide(text)));
}

// Only pcidex is deleted, so a later runOnce cannot take the copy that the previous run stored and
// has to search again. An ASSERT failure here leaves only this helper, not the calling test.
void deletePcidex() {
  utility::reg::HKEY key = 0;
  ASSERT_EQ(utility::reg::RegOpenKeyExA(utility::reg::HKEY_CURRENT_USER, "Software\\cv\\qrhost",
                                        utility::reg::KEY_ALL_ACCESS, &key),
            0);
  utility::reg::RegDeleteValueA(key, "pcidex");
  utility::reg::RegCloseKey(key);
}

// The protected form of plain text as the product stores it.
std::string protect(const std::string& plain) {
  std::string cipher;
  EXPECT_EQ(AESUtils::aes_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), cipher), 0);
  return utility::base64Encode(cipher);
}

// One "run" of the installer: a fresh process has an empty cache.
std::wstring runOnce() {
  // Clearing the cache makes getPCIDNew search storage again, as a new process would.
  ConfigImp::instance().setCachedPcid(L"");
  return ConfigImp::instance().getPCIDNew();
}

class MachineIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { utility::net::setAdaptersForTest(kTwoAdapters); }
  void TearDown() override {
    utility::net::setAdaptersForTest(std::nullopt);
    utility::net::setSysClassNetForTest("");
    // Undoes the lock wait set by the busy-lock test, so later tests do not inherit a 100 ms wait.
    identity::setLockWaitForTest(-1);
    ConfigImp::instance().setCachedPcid(L"");
  }
  std::wstring dataFile() const { return utility::machine::appDataDir() + L"\\marwick_tessaro.data"; }
  // The data file is written as UTF-16LE bytes, the encoding the reader expects.
  void writeDataFileUtf16(const std::wstring& text) { machine.writeFile(dataFile(), utility::wideToUtf16le(text)); }

  TestMachine machine;
  LogRecorder log;
};

// Worked value: wlan0's 001122334455 sorts before eth0's 00AA11BB22CC. The two are joined with
// "|", hashed with MD5, and prefixed with the adapter count "2-".
const std::string kTwoAdapterId = "2-" + md5("001122334455|00AA11BB22CC");

}  // namespace

TEST(PcidValidity, BlanksDoNotCountTowardsTheThirtyCharacters) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {std::string(30, 'a'), true},
      {std::string(29, 'a'), false},
      {std::string(29, 'a') + " ", false},               // 30 characters, one of them a blank
      {"abcde fghij" + std::string(20, 'x'), true},       // 30 others plus a blank
      {std::string(40, ' '), false},
      {"", false},
  };
  // The check counts only non-blank characters against thirty. For example, 29 'a' plus one blank
  // has 30 characters but 29 that count, so it is invalid. "abcde fghij" plus 20 'x' has 10 + 20 =
  // 30 that count, so it is valid.
  for (const auto& c : cases) EXPECT_EQ(identity::isValidPcid(c.text), c.valid) << '"' << c.text << '"';
}

TEST(MacIdentifier, SortsAddressesJoinsThemAndPrefixesTheCount) {
  struct Case {
    const char* name;
    std::vector<AdapterInfo> adapters;
    std::string expected;
  } cases[] = {
      {"two adapters", kTwoAdapters, kTwoAdapterId},
      {"one adapter", {adapter("eth0", {0x00, 0xAA, 0x11, 0xBB, 0x22, 0xCC})}, md5("00AA11BB22CC")},
      {"all-zero address skipped",
       {adapter("tun0", {0, 0, 0, 0, 0, 0}), adapter("eth0", {0x00, 0xAA, 0x11, 0xBB, 0x22, 0xCC})},
       md5("00AA11BB22CC")},
      {"eleven adapters count in hex", {}, ""},
      {"no adapters", {}, ""},
  };
  // Eleven adapters: the count prefix is lower-case hex ("b-").
  std::vector<AdapterInfo> eleven;
  // Builds addresses 0A0000000001 through 0A000000000B, already in sorted order, and their
  // "|"-joined form. The initializer cannot hold them, so case 3 is filled in afterwards.
  std::string joined;
  for (unsigned char i = 1; i <= 11; ++i) {
    eleven.push_back(adapter("eth", {0x0A, 0, 0, 0, 0, i}));
    char text[13];
    std::snprintf(text, sizeof text, "0A00000000%02X", i);
    joined += (joined.empty() ? "" : "|") + std::string(text);
  }
  cases[3].adapters = eleven;
  cases[3].expected = "b-" + md5(joined);
  // The cases show no "1-" prefix for a single adapter, an all-zero address dropped before
  // counting, and an empty identifier when no adapter is left.
  for (const auto& c : cases) {
    utility::net::setAdaptersForTest(c.adapters);
    EXPECT_EQ(identity::makeMacIdentifier(), c.expected) << c.name;
  }
  utility::net::setAdaptersForTest(std::nullopt);
}

TEST(NetworkAdapters, ReadsTheHostAdapterTableWithoutLoopback) {
  std::string folder = testing_support::makeTempDir("corvane-net-");
  auto iface = [&](const std::string& name, const std::string& type, const std::string& index,
                   const std::string& address) {
    std::filesystem::create_directories(folder + "/" + name);
    std::ofstream(folder + "/" + name + "/type") << type << "\n";
    std::ofstream(folder + "/" + name + "/ifindex") << index << "\n";
    std::ofstream(folder + "/" + name + "/address") << address << "\n";
  };
  // Loopback lo and tun0, which has an empty address, are the two entries the reader must leave
  // out.
  iface("lo", "772", "1", "00:00:00:00:00:00");
  iface("wlan0", "1", "3", "00:aa:11:bb:22:cc");
  iface("eth0", "1", "2", "00:11:22:33:44:55");
  iface("tun0", "65534", "4", "");  // no hardware address
  utility::net::setSysClassNetForTest(folder);

  std::vector<AdapterInfo> adapters;
  EXPECT_EQ(utility::net::getAdaptersInfo(adapters), utility::kErrorSuccess);
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].name, "eth0");  // kernel order
  EXPECT_EQ(adapters[0].address, (std::vector<unsigned char>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(adapters[1].name, "wlan0");
  // The table read from the folder holds the same two addresses as kTwoAdapters, so it yields the
  // same identifier.
  EXPECT_EQ(identity::makeMacIdentifier(), kTwoAdapterId);

  // A folder that does not exist gives an error code, an emptied adapter list and an empty
  // identifier.
  utility::net::setSysClassNetForTest(folder + "/missing");
  EXPECT_NE(utility::net::getAdaptersInfo(adapters), utility::kErrorSuccess);
  EXPECT_TRUE(adapters.empty());
  EXPECT_EQ(identity::makeMacIdentifier(), "");
  utility::net::setSysClassNetForTest("");
  testing_support::removeTree(folder);
}

TEST(AesUtils, RoundTripPadsToWholeBlocks) {
  // Sizes around the 16-byte block. Padding is always 1 to 16 bytes, so 0 and 15 give 16, while 16
  // and 17 give 32 because a full block of padding is added.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 47u}) {
    std::string plain(size, ' ');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>('a' + i % 26);
    std::string cipher, back;
    ASSERT_EQ(AESUtils::aes_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), cipher), 0);
    EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16) << size;  // 1 to 16 padding bytes
    if (size > 0) {
      // The leading cipher bytes must not equal the plain text, which shows that encryption took
      // place.
      EXPECT_NE(cipher.substr(0, size), plain);
    }
    ASSERT_EQ(AESUtils::aes_decrypt(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), back), 0);
    EXPECT_EQ(back, plain) << size;
  }
}

TEST(AesUtils, BadPaddingIsRefusedWithItsLogLine) {
  // In CBC mode the first cipher block depends on the first plain block alone: so
  // encrypting a 16-byte block and keeping the first 16 cipher bytes gives a cipher
  // text whose whole decryption is that block, with its own last bytes as "padding".
  auto firstBlock = [](std::string block) {
    std::string cipher;
    AESUtils::aes_encrypt(reinterpret_cast<const unsigned char*>(block.data()), block.size(), cipher);
    return cipher.substr(0, 16);
  };
  struct Case {
    const char* name;
    std::string block;
    int result;
    const wchar_t* log;
    std::string plain;
  } cases[] = {
      {"pad byte 0", std::string(15, 'x') + '\0', -1, L"bad padding byte", ""},
      {"pad byte 17", std::string(15, 'x') + '\x11', -1, L"bad padding byte", ""},
      {"pad bytes disagree", std::string(13, 'x') + "\x01\x03\x03", -1, L"bad padding", ""},
      {"good two-byte pad", std::string(14, 'x') + "\x02\x02", 0, nullptr, std::string(14, 'x')},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    std::string cipher = firstBlock(c.block), out = "unchanged";
    EXPECT_EQ(AESUtils::aes_decrypt(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size(), out),
              c.result)
        << c.name;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
      // On failure the output argument keeps its earlier contents.
      EXPECT_EQ(out, "unchanged") << c.name;
    } else {
      EXPECT_EQ(out, c.plain) << c.name;
    }
  }
  std::string out;
  // Fifteen bytes are not a whole cipher block and are refused.
  EXPECT_EQ(AESUtils::aes_decrypt(reinterpret_cast<const unsigned char*>("0123456789abcde"), 15, out), -1);
}

TEST_F(MachineIdentityTest, DerivedIdentifierIsStoredAndSurvivesChangedAdapters) {
  std::wstring first = runOnce();
  EXPECT_EQ(first, utility::ansiToWide(kTwoAdapterId));
  // The read failure of the first run is logged before derivation starts.
  EXPECT_TRUE(log.contains(L"read rcmac from  user reg error 2"));
  std::string decoded;
  ASSERT_TRUE(identity::decodeProtectedPcid(readPlain("pcidex"), decoded));
  EXPECT_EQ(decoded, kTwoAdapterId);
  // Derivation stores only the protected copy in pcidex, never the plain pcid value.
  EXPECT_EQ(readPlain("pcid"), "");  // the plain value is never written here

  utility::net::setAdaptersForTest(kOtherAdapter);
  // The second run reads back the stored pcidex, so different adapters do not change the
  // identifier.
  EXPECT_EQ(runOnce(), first);
  // The cache answers later calls of the same run.
  utility::net::setAdaptersForTest(std::vector<AdapterInfo>{});
  // No cache reset here: the cached value answers even with no adapters at all.
  EXPECT_EQ(ConfigImp::instance().getPCIDNew(), first);
}

TEST_F(MachineIdentityTest, ProtectedCopyWinsOverPlainValueAndDataFile) {
  const std::string stored = "STORED-identifier-0123456789-abcdef";
  writePlain("pcidex", identity::encodeProtectedPcid(stored));
  writePlain("pcid", std::string(32, '7'));
  writeDataFileUtf16(std::wstring(40, L'9'));
  // Both the 32-character pcid and the 40-character data file would be valid, yet the stored
  // protected copy is returned.
  EXPECT_EQ(runOnce(), utility::ansiToWide(stored));
}

TEST_F(MachineIdentityTest, UnusableProtectedCopyIsIgnoredAndRewritten) {
  const std::string plainId = "plain-identifier-from-registry-0001";
  const std::string other = "another-identifier-0123456789-xyzw";
  struct Case {
    const char* name;
    std::string pcidex;
  } cases[] = {
      // Last check character differs from the identifier's character 20.
      {"wrong check character", protect(other + other[6] + other[12] + '#')},
      {"not base64 of a cipher text", "!!!not-base64!!!"},
      {"too short once decrypted", protect("short" + std::string("abc"))},
      {"not decryptable", utility::base64Encode(std::string(32, 'z'))},
  };
  writePlain("pcid", plainId);
  for (const auto& c : cases) {
    writePlain("pcidex", c.pcidex);
    // Each unusable pcidex falls through to the valid plain value, and that value is then stored
    // as a new pcidex, as checked next.
    EXPECT_EQ(runOnce(), utility::ansiToWide(plainId)) << c.name;
    std::string decoded;
    ASSERT_TRUE(identity::decodeProtectedPcid(readPlain("pcidex"), decoded)) << c.name;
    EXPECT_EQ(decoded, plainId) << c.name;
  }
}

TEST_F(MachineIdentityTest, PlainValueMustBeValid) {
  // 15 + 1 + 14 = 30 characters, but only 29 are non-blank, so pcid is rejected and derivation
  // answers.
  std::string blanks = std::string(15, 'a') + " " + std::string(14, 'b');  // 30 chars, 29 non-blank
  writePlain("pcid", blanks);
  EXPECT_EQ(runOnce(), utility::ansiToWide(kTwoAdapterId));

  // The first run stored a pcidex, which would win over the new pcid unless it is removed.
  deletePcidex();
  writePlain("pcid", "abcdefghij klmnopqrst uvwxyz0123");  // 30 non-blank characters
  // 10 + 1 + 10 + 1 + 10 = 32 characters, 30 of them non-blank; the identifier is returned with
  // its blanks.
  EXPECT_EQ(runOnce(), L"abcdefghij klmnopqrst uvwxyz0123");
}

TEST_F(MachineIdentityTest, DataFileIsReadAsUtf16Text) {
  const std::wstring fileId = L"data-file-identifier-0123456789-abc";
  // Reading stops at the first UTF-16 NUL, so "tail" is not part of the identifier.
  writeDataFileUtf16(fileId + std::wstring(1, L'\0') + L"tail");
  EXPECT_EQ(runOnce(), fileId);

  // Thirty bytes or fewer are not an identifier: derivation takes over.
  deletePcidex();
  machine.writeFile(dataFile(), std::string(30, 'n'));
  EXPECT_EQ(runOnce(), utility::ansiToWide(kTwoAdapterId));
}

TEST_F(MachineIdentityTest, BusyDataFileLockFallsThroughToDerivation) {
  writeDataFileUtf16(L"data-file-identifier-0123456789-abc");
  // A 100 ms lock wait keeps the test short while the mutex is held by the test itself.
  identity::setLockWaitForTest(100);
  auto held = utility::usystem::createMutex(identity::kDataFileMutex, true, true);
  ASSERT_TRUE(held);
  // getPCIDOld returns a narrow string, and with the lock busy it derives the identifier instead
  // of reading the file.
  EXPECT_EQ(ConfigImp::instance().getPCIDOld(), kTwoAdapterId);
  EXPECT_TRUE(log.contains(L"pcid file lock not taken, deriving the identifier"));
  held.close();
  // Once the mutex is closed, the same call reads the data file.
  EXPECT_EQ(ConfigImp::instance().getPCIDOld(), "data-file-identifier-0123456789-abc");
}

TEST_F(MachineIdentityTest, NoAdaptersGivesAGuidIdentifier) {
  utility::net::setAdaptersForTest(std::vector<AdapterInfo>{});
  std::string id = ConfigImp::instance().getPCIDOld();
  // 36 characters is the length of a GUID in text form.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(identity::isValidPcid(id));
  // A second call gives a different GUID, so getPCIDOld neither caches nor stores the derived
  // value.
  EXPECT_NE(ConfigImp::instance().getPCIDOld(), id);  // derived afresh: nothing stored by getPCIDOld
}

TEST_F(MachineIdentityTest, DataFileThatHoldsNoIdentifierIsIgnoredWithALogLine) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      // Narrow text read as UTF-16 pairs its bytes into CJK characters.
      {"narrow text", "narrow-identifier-0123456789-abcdef"},
      {"narrow text with a line end", "0f1e2d3c4b5a69788796a5b4c3d2e1f0\r\n"},
      {"control characters", utility::wideToUtf16le(L"identifier\x01\x02\x03" + std::wstring(30, L'x'))},
      {"CJK text", utility::wideToUtf16le(std::wstring(32, L'\x4E2D'))},
  };
  for (const auto& c : cases) {
    // A recorder per case, so each case must produce the log line itself.
    LogRecorder caseLog;
    machine.writeFile(dataFile(), c.bytes);
    EXPECT_EQ(runOnce(), utility::ansiToWide(kTwoAdapterId)) << c.name;
    std::string decoded;
    ASSERT_TRUE(identity::decodeProtectedPcid(readPlain("pcidex"), decoded)) << c.name;
    EXPECT_EQ(decoded, kTwoAdapterId) << c.name;
    EXPECT_TRUE(caseLog.contains(L"pcid file holds no identifier, ignored")) << c.name;
    // Each case ends up storing the derived identifier as pcidex, as checked above.
    deletePcidex();  // the next case is a first run again
  }
}

TEST_F(MachineIdentityTest, DataFileIdentifiersOfTheKnownFormsAreTaken) {
  const std::wstring forms[] = {
      L"0f1e2d3c4b5a69788796a5b4c3d2e1f0",                  // MAC hash
      L"2-0f1e2d3c4b5a69788796a5b4c3d2e1f0",                // with the adapter count
      L"3F2504E0_4F89_11d3_9A0C_0305E82C3301",              // GUID form
      L"12345678901234567890123456789012",                  // digits
      L"product family id 0123456789 abcdefghijklmnop",     // printable text with blanks
  };
  for (const auto& form : forms) {
    writeDataFileUtf16(form);
    EXPECT_EQ(runOnce(), form);
    // The fixture's recorder spans all forms, so the check fails if any earlier form was rejected.
    EXPECT_FALSE(log.contains(L"pcid file holds no identifier, ignored"));
    // Each accepted form is stored as pcidex, which would answer the next run unless removed.
    deletePcidex();
  }
}

TEST(MachineIdentity932, RegistryKeyPathKeepsItsBackslashes) {
  // A machine profile with code page 932. Here the registry path must keep its backslashes and not
  // be written with U+00A5 or U+FF3C in their place, as the last two checks show.
  TestMachine machine("[system]\ncodepage=932\n");
  utility::net::setAdaptersForTest(kTwoAdapters);
  ConfigImp::instance().setCachedPcid(L"");
  // The product family's value, written by a wide-character program.
  const std::string familyId = "family-identifier-0123456789-abcdef";
  writePlain("pcid", familyId);
  // A valid plain value with no pcidex is returned and copied into a new pcidex.
  EXPECT_EQ(ConfigImp::instance().getPCIDNew(), utility::ansiToWide(familyId));
  std::string decoded;
  EXPECT_TRUE(identity::decodeProtectedPcid(readPlain("pcidex"), decoded));
  EXPECT_EQ(decoded, familyId);
  EXPECT_FALSE(utility::reg::keyExists(utility::reg::HKEY_CURRENT_USER, L"Software\x00A5" L"cv\x00A5qrhost"));
  EXPECT_FALSE(utility::reg::keyExists(utility::reg::HKEY_CURRENT_USER, L"Software\xFF3C" L"cv\xFF3Cqrhost"));
  utility::net::setAdaptersForTest(std::nullopt);
  ConfigImp::instance().setCachedPcid(L"");
}
