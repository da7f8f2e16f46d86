/*
 * Maps the process-wide edition index and language code to the literals that differ between them:
 * product names and folders, installer and catalogue URLs, registry keys, shortcut names,
 * remote-configuration sections, language files, homepage and openid configuration URLs. Edition,
 * language code and the cached machine identifier sit behind one mutex. Each getter takes the lock
 * for a single field only, so a method that reads both edition and language reads them at two
 * separate moments. Every table lookup goes through row(), so an edition outside 1..5 reads row 0.
 */
#include "acquire/config_imp.h"

#include "utility/codec.h"
#include "utility/deployment.h"

namespace {

// The Cn columns are chosen only when the language code is exactly "cn"; any other code, including
// an empty one, takes the Other columns.
struct ProductRow {
  const wchar_t* nameCn;
  const wchar_t* subPathCn;
  const wchar_t* nameOther;
  const wchar_t* subPathOther;
};

// Indexed by row(getEdition()), in the same order as kEditions. Rows 4 and 5 repeat names and
// paths of other rows, e.g. row 4 gives "Corvane4" for cn and "Corvane3.0" otherwise.
const ProductRow kProducts[6] = {
    {L"Corvane3", L"tessaro\\Corvane3\\", L"Corvane3.0", L"Corvane\\Corvane3.0\\"},
    {L"Corvane4", L"tessaro\\Corvane4\\", L"Corvane4.0", L"Corvane\\Corvane4.0\\"},
    {L"Corvane64", L"tessaro\\Corvane64\\", L"Corvane64", L"Corvane\\Corvane64\\"},
    {L"Corvane9", L"tessaro\\Corvane9\\", L"Corvane9", L"Corvane\\Corvane9\\"},
    {L"Corvane4", L"tessaro\\Corvane4\\", L"Corvane3.0", L"Corvane\\Corvane3.0\\"},
    {L"Corvane64", L"tessaro\\Corvane64\\", L"Corvane3.0", L"Corvane\\Corvane3.0\\"},
};

// type is what selectEditionByType matches, section is what getCatalogueSection returns, and
// installerPath is appended to the resource host by getDefaultInstallerUrl.
struct EditionRow {
  const wchar_t* type;
  const wchar_t* section;
  const wchar_t* installerPath;
  const wchar_t* registryKey;
  const wchar_t* shortcutName;  // empty: the edition has no desktop shortcut
};

// The row index is the edition number that selectEditionByType stores, e.g. "Corvane5(64)"
// lower-cases to "corvane5(64)" and selects edition 5. Rows 4 and 5 use the same registry keys as
// rows 1 and 2.
const EditionRow kEditions[6] = {
    {L"corvane3", L"mnq", L"/download/release/zeruzu3.0.exe", L"Software\\Vivirur2\\qrhost", L""},
    {L"corvane4", L"mnq4", L"/download/release/zeruzu4.0.exe", L"Software\\tessaro\\Corvane", L"Corvane模拟器.lnk"},
    {L"corvane64", L"mnq64", L"/download/release/zeruzu64.exe", L"Software\\tessaro\\Corvane64", L"Corvane模拟器64.lnk"},
    {L"corvane9", L"mnq9", L"/download/release/zeruzu9.0.exe", L"Software\\tessaro\\Corvane9", L"Corvane模拟器9.lnk"},
    {L"corvane5", L"mnq5", L"/download/release/zeruzu5.0.exe", L"Software\\tessaro\\Corvane", L"Corvane模拟器5.lnk"},
    {L"corvane5(64)", L"mnq5(64)", L"/download/release/zeruzu5(64).exe", L"Software\\tessaro\\Corvane64", L"Corvane模拟器64.lnk"},
};

// Editions outside 1..5 take the edition 0 row.
int row(int edition) { return edition >= 1 && edition <= 5 ? edition : 0; }

// Host names from utility::deployment are UTF-8 and are widened before being joined into the wide
// URLs.
std::wstring host(const std::string& h) { return utility::utf8ToWide(h); }

// Codes that have a language file of their own; any other code falls back to the English file in
// getLanguageFile.
const wchar_t* const kBundleCodes[] = {L"cn", L"tw", L"kr", L"vn", L"th", L"ru", L"pt",
                                       L"fr", L"jp", L"es", L"id", L"ar", L"fa"};
// getHomepageUrl returns for "cn" and "tw" before it reaches this list, so only the later entries
// produce a "/global/<code>/" page.
const wchar_t* const kHomepageCodes[] = {L"cn", L"tw", L"kr", L"vn", L"th", L"ru", L"pt",
                                         L"id", L"es", L"fr", L"jp", L"ar", L"fa"};

}  // namespace

// The function-local static is initialised once, even with concurrent first calls, and the heap
// object is never deleted, so it can still be used while other statics are being destroyed.
ConfigImp& ConfigImp::instance() {
  static ConfigImp* config = new ConfigImp();  // never destroyed before exit
  return *config;
}

std::wstring ConfigImp::getLanguageCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return languageCode_;
}

void ConfigImp::setLanguageCode(const std::wstring& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  languageCode_ = code;
}

int ConfigImp::getEdition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return edition_;
}

void ConfigImp::setEdition(int edition) {
  std::lock_guard<std::mutex> lock(mutex_);
  edition_ = edition;
}

// The index of the matching row becomes the edition, e.g. "CORVANE9" becomes edition 3. No
// trimming is done, and when nothing matches the edition is left unchanged.
bool ConfigImp::selectEditionByType(const std::wstring& type) {
  std::wstring lower = type;
  utility::toLower(lower);
  for (int i = 0; i < 6; ++i) {
    if (lower == kEditions[i].type) {
      setEdition(i);
      return true;
    }
  }
  return false;
}

// Example: the default edition 3 with code "cn" gives "Corvane9"; an edition of 7 reads row 0 and
// gives "Corvane3".
std::wstring ConfigImp::getProductName() const {
  const ProductRow& p = kProducts[row(getEdition())];
  return getLanguageCode() == L"cn" ? p.nameCn : p.nameOther;
}

std::wstring ConfigImp::getProductSubPath() const {
  const ProductRow& p = kProducts[row(getEdition())];
  return getLanguageCode() == L"cn" ? p.subPathCn : p.subPathOther;
}

std::wstring ConfigImp::getProductRootName() const { return L"Corvane"; }

std::wstring ConfigImp::getCatalogueUrl() const {
  return L"https://" + host(utility::deployment::resourceHost()) + L"/cv/duzudidov";
}

std::wstring ConfigImp::getDefaultInstallerUrl() const {
  return L"https://" + host(utility::deployment::resourceHost()) + kEditions[row(getEdition())].installerPath;
}

std::wstring ConfigImp::getHomepageUrl() const {
  std::wstring code = getLanguageCode();
  std::wstring web = host(utility::deployment::webHost());
  if (code == L"cn") return L"http://" + web + L"/";
  if (code == L"tw") return L"https://" + web + L"/tw/";
  for (const wchar_t* c : kHomepageCodes) {
    if (code == c) return L"https://" + web + L"/global/" + code + L"/";
  }
  return L"https://" + web + L"/global/";
}

std::wstring ConfigImp::getRegistryKey() const { return kEditions[row(getEdition())].registryKey; }

std::wstring ConfigImp::getShortcutName() const { return kEditions[row(getEdition())].shortcutName; }

// Example: "kr" gives "language\downloader_kr.xml", while "de" gives "language\downloader_en.xml".
std::wstring ConfigImp::getLanguageFile() const {
  std::wstring code = getLanguageCode();
  for (const wchar_t* c : kBundleCodes) {
    if (code == c) return L"language\\downloader_" + code + L".xml";
  }
  return L"language\\downloader_en.xml";
}

// For "cn" this is a query on the configuration host, with openid and an optional packageName
// appended as given, without escaping. For any other code it is a static ".data" file on the CDN,
// and packageName is ignored.
std::wstring ConfigImp::getOpenIdConfigUrl(const std::wstring& openid, const std::wstring& packageName) const {
  if (getLanguageCode() == L"cn") {
    std::wstring url = L"https://" + host(utility::deployment::configHost()) + L"/mnq/properties?openid=" + openid;
    if (!packageName.empty()) url += L"&packageName=" + packageName;
    return url;
  }
  return L"https://" + host(utility::deployment::cdnHost()) + L"/player_files/openidconfig/" + openid + L".data";
}

// A backslash is added when the folder lacks one, so an empty folder yields a path starting with
// "\". Example: folder "C:\d", version "1.2" and code "cn" give "C:\d\zeruzu_1.2.exe".
std::wstring ConfigImp::getInstallerFilePath(const std::wstring& folder, const std::wstring& version) const {
  std::wstring path = folder;
  if (path.empty() || path.back() != L'\\') path += L'\\';
  path += getLanguageCode() == L"cn" ? L"zeruzu_" : L"Corvane_";
  return path + version + L".exe";
}

std::wstring ConfigImp::getCatalogueSection() const { return kEditions[row(getEdition())].section; }

// Holds only what setCachedPcid stored last; it is empty until then.
std::wstring ConfigImp::cachedPcid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pcidCache_;
}

void ConfigImp::setCachedPcid(const std::wstring& pcid) {
  std::lock_guard<std::mutex> lock(mutex_);
  pcidCache_ = pcid;
}
