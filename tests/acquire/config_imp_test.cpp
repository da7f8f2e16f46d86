/*
 * Tests the ConfigImp singleton, which maps an edition number and a language code to product
 * names, folders, registry keys, shortcut names, catalogue sections and installer, homepage and
 * config URLs. SetUp points the four CORVANE_*_HOST variables at test hosts before each test, so
 * every expected URL shows those hosts. The singleton keeps its edition and language between
 * tests, so TearDown puts edition 3 and language "cn" back. Tests that read values without setting
 * edition or language rely on that reset.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "acquire/config_imp.h"

namespace {

class ConfigImpTest : public ::testing::Test {
 protected:
  // The overwrite flag 1 makes each test start from these hosts, including the resource host that
  // the last test unsets.
  void SetUp() override {
    ::setenv("CORVANE_RESOURCE_HOST", "res.test", 1);
    ::setenv("CORVANE_CONFIG_HOST", "127.0.0.1:8443", 1);
    ::setenv("CORVANE_CDN_HOST", "cdn.test", 1);
    ::setenv("CORVANE_WEB_HOST", "web.test", 1);
  }
  void TearDown() override {
    // InstallerFilePathAndUrls and the "cn" tables read these values without setting them, so a
    // test that changes them must not leak its choice into the next one.
    config().setEdition(3);
    config().setLanguageCode(L"cn");
  }
  ConfigImp& config() { return ConfigImp::instance(); }
};

}  // namespace

// Each case starts from edition 3: a match sets the edition and returns true, and anything else
// returns false and leaves 3. "corvane10" is not read as "corvane1" followed by a digit, and
// "corvane5(6" starts with "corvane5" yet stays unmatched, so only the whole name counts;
// "CORVANE4" giving 1 shows that case is ignored.
TEST_F(ConfigImpTest, EditionByTypeIsAWholeCaseInsensitiveMatch) {
  struct Case {
    std::wstring type;
    int edition;
    bool matched;
  } cases[] = {{L"corvane3", 0, true},  {L"CORVANE4", 1, true},     {L"Corvane64", 2, true},
               {L"corvane9", 3, true},  {L"corvane5", 4, true},     {L"corvane5(64)", 5, true},
               {L"corvane10", 3, false}, {L"corvane5(6", 3, false}, {L"", 3, false},
               {L"corvane", 3, false}};
  for (const auto& c : cases) {
    config().setEdition(3);
    EXPECT_EQ(config().selectEditionByType(c.type), c.matched);
    // The narrow copy of the type names the failing case in the message; a plain element-wise copy
    // is enough for these ASCII names.
    EXPECT_EQ(config().getEdition(), c.edition) << std::string(c.type.begin(), c.type.end());
  }
}

TEST_F(ConfigImpTest, TablesByEditionForCn) {
  struct Row {
    int edition;
    const wchar_t *name, *sub, *url, *key, *shortcut, *section;
  } rows[] = {
      {0, L"Corvane3", L"tessaro\\Corvane3\\", L"https://res.test/download/release/zeruzu3.0.exe",
       L"Software\\Vivirur2\\qrhost", L"", L"mnq"},
      {1, L"Corvane4", L"tessaro\\Corvane4\\", L"https://res.test/download/release/zeruzu4.0.exe",
       L"Software\\tessaro\\Corvane", L"Corvane模拟器.lnk", L"mnq4"},
      {2, L"Corvane64", L"tessaro\\Corvane64\\", L"https://res.test/download/release/zeruzu64.exe",
       L"Software\\tessaro\\Corvane64", L"Corvane模拟器64.lnk", L"mnq64"},
      {3, L"Corvane9", L"tessaro\\Corvane9\\", L"https://res.test/download/release/zeruzu9.0.exe",
       L"Software\\tessaro\\Corvane9", L"Corvane模拟器9.lnk", L"mnq9"},
      {4, L"Corvane4", L"tessaro\\Corvane4\\", L"https://res.test/download/release/zeruzu5.0.exe",
       L"Software\\tessaro\\Corvane", L"Corvane模拟器5.lnk", L"mnq5"},
      {5, L"Corvane64", L"tessaro\\Corvane64\\", L"https://res.test/download/release/zeruzu5(64).exe",
       L"Software\\tessaro\\Corvane64", L"Corvane模拟器64.lnk", L"mnq5(64)"},
      {9, L"Corvane3", L"tessaro\\Corvane3\\", L"https://res.test/download/release/zeruzu3.0.exe",
       L"Software\\Vivirur2\\qrhost", L"", L"mnq"},  // out of range: edition 0's row
  };
  for (const auto& r : rows) {
    config().setEdition(r.edition);
    // Tags every failure in this loop with the edition, since one row checks six getters.
    SCOPED_TRACE(r.edition);
    EXPECT_EQ(config().getProductName(), r.name);
    EXPECT_EQ(config().getProductSubPath(), r.sub);
    EXPECT_EQ(config().getDefaultInstallerUrl(), r.url);
    EXPECT_EQ(config().getRegistryKey(), r.key);
    EXPECT_EQ(config().getShortcutName(), r.shortcut);
    EXPECT_EQ(config().getCatalogueSection(), r.section);
  }
}

// Under "en" the names and sub paths come from another table under "Corvane\\", where editions 4
// and 5 show "Corvane3.0". The installer file name also changes its prefix, and the openid config
// URL moves to the CDN host and carries no package name.
TEST_F(ConfigImpTest, OtherLanguageCodesUseTheirOwnFolderRows) {
  config().setLanguageCode(L"en");
  struct Row {
    int edition;
    const wchar_t *name, *sub;
  } rows[] = {{0, L"Corvane3.0", L"Corvane\\Corvane3.0\\"}, {1, L"Corvane4.0", L"Corvane\\Corvane4.0\\"},
              {2, L"Corvane64", L"Corvane\\Corvane64\\"},   {3, L"Corvane9", L"Corvane\\Corvane9\\"},
              {4, L"Corvane3.0", L"Corvane\\Corvane3.0\\"}, {5, L"Corvane3.0", L"Corvane\\Corvane3.0\\"}};
  for (const auto& r : rows) {
    config().setEdition(r.edition);
    EXPECT_EQ(config().getProductName(), r.name);
    EXPECT_EQ(config().getProductSubPath(), r.sub);
  }
  EXPECT_EQ(config().getInstallerFilePath(L"D:\\x", L"1.0"), L"D:\\x\\Corvane_1.0.exe");
  EXPECT_EQ(config().getOpenIdConfigUrl(L"100234", L"com.x"),
            L"https://cdn.test/player_files/openidconfig/100234.data");
}

// Only "cn" and "fa" have their own file here; every other code, the empty one included, ends at
// the English file.
TEST_F(ConfigImpTest, LanguageFileFallsBackToEnglish) {
  struct Case {
    std::wstring code, file;
  } cases[] = {{L"cn", L"language\\downloader_cn.xml"}, {L"fa", L"language\\downloader_fa.xml"},
               {L"de", L"language\\downloader_en.xml"}, {L"tr", L"language\\downloader_en.xml"},
               {L"", L"language\\downloader_en.xml"}};
  for (const auto& c : cases) {
    config().setLanguageCode(c.code);
    EXPECT_EQ(config().getLanguageFile(), c.file);
  }
}

// Runs under the "cn" defaults. A folder with or without a trailing backslash gives one separator.
// The openid URL adds "&packageName=" only for a non-empty package, and the space in "com.a b" is
// kept as it is. The config host keeps its port.
TEST_F(ConfigImpTest, InstallerFilePathAndUrls) {
  EXPECT_EQ(config().getInstallerFilePath(L"D:\\x", L"9.1.2"), L"D:\\x\\zeruzu_9.1.2.exe");
  EXPECT_EQ(config().getInstallerFilePath(L"D:\\x\\", L"9.1.2"), L"D:\\x\\zeruzu_9.1.2.exe");
  EXPECT_EQ(config().getCatalogueUrl(), L"https://res.test/cv/duzudidov");
  EXPECT_EQ(config().getOpenIdConfigUrl(L"100234", L""), L"https://127.0.0.1:8443/mnq/properties?openid=100234");
  EXPECT_EQ(config().getOpenIdConfigUrl(L"100234", L"com.a b"),
            L"https://127.0.0.1:8443/mnq/properties?openid=100234&packageName=com.a b");
  EXPECT_EQ(config().getProductRootName(), L"Corvane");
}

// "cn" gets plain http at the root, "tw" and "jp" get their own paths, and any other code such as
// "de" gets the global root.
TEST_F(ConfigImpTest, Homepages) {
  struct Case {
    std::wstring code, url;
  } cases[] = {{L"cn", L"http://web.test/"},
               {L"tw", L"https://web.test/tw/"},
               {L"jp", L"https://web.test/global/jp/"},
               {L"de", L"https://web.test/global/"}};
  for (const auto& c : cases) {
    config().setLanguageCode(c.code);
    EXPECT_EQ(config().getHomepageUrl(), c.url);
  }
}

// Only the resource host is removed, so the catalogue URL falls back to the built-in host; the
// next SetUp sets the variable again.
TEST_F(ConfigImpTest, BuildTimeDefaultsWhenTheEnvironmentIsSilent) {
  ::unsetenv("CORVANE_RESOURCE_HOST");
  EXPECT_EQ(config().getCatalogueUrl(), L"https://res.corvane.example/cv/duzudidov");
}
