// The edition catalogue: every literal that differs between the six editions and
// between language codes. One process-wide object, created on first use.
#pragma once

#include <mutex>
#include <string>

class ConfigImp {
 public:
  static ConfigImp& instance();

  std::wstring getLanguageCode() const;
  void setLanguageCode(const std::wstring& code);  // tests only; the installer keeps "cn"
  int getEdition() const;
  void setEdition(int edition);
  // Lower-cases type and sets the edition on a whole-string match; false otherwise.
  bool selectEditionByType(const std::wstring& type);

  std::wstring getProductName() const;
  std::wstring getProductSubPath() const;
  std::wstring getProductRootName() const;
  std::wstring getCatalogueUrl() const;
  std::wstring getDefaultInstallerUrl() const;
  std::wstring getHomepageUrl() const;
  std::wstring getRegistryKey() const;
  std::wstring getShortcutName() const;
  std::wstring getLanguageFile() const;
  std::wstring getOpenIdConfigUrl(const std::wstring& openid, const std::wstring& packageName) const;
  std::wstring getInstallerFilePath(const std::wstring& folder, const std::wstring& version) const;
  // Remote-configuration section of the current edition ("mnq", "mnq4", ...).
  std::wstring getCatalogueSection() const;

  // The machine identifier (implemented with the machine identity in telemetry/).
  std::wstring getPCIDNew();
  std::string getPCIDOld();
  std::wstring cachedPcid() const;
  void setCachedPcid(const std::wstring& pcid);

 private:
  ConfigImp() = default;
  mutable std::mutex mutex_;
  std::wstring languageCode_ = L"cn";
  int edition_ = 3;
  std::wstring pcidCache_;
};
