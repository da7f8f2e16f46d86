#include "ui/web_addresses.h"

#include "utility/codec.h"
#include "utility/deployment.h"

namespace web {

namespace {
// Each path begins with a slash because https() appends it directly to the host.
constexpr const char* kLicencePath = "/cvy/xukeXieyi.html";
constexpr const char* kQqContactPath = "/V7XjWRDy";
constexpr const char* kQqServicePath = "/8IicGKua";
constexpr const char* kQqQuery = "?_type=wpa&qidian=true";
constexpr const char* kHelpPath = "/docs/dur-udir-ovu-did-idareza-ru-vo-zu-vi-veduzu-rid-uzer-oz-ode-va-riz-eza-vor-iz";
constexpr const char* kCloudInstallerPath = "/download/store/devevizeriv.exe?n=devevizeriv_404216_18119_cv.exe";
constexpr const char* kFullInstallerPath = "/download/release/zeruzu9.0.exe";

std::wstring https(const std::string& host, const std::string& pathAndQuery) {
  return utility::utf8ToWide("https://" + host + pathAndQuery);
}
}  // namespace

std::wstring licencePage() { return https(utility::deployment::webHost(), kLicencePath); }
// Both chat links carry the same query. The two installer downloads use the resource host instead
// of the web host.
std::wstring qqContactLink() { return https(utility::deployment::webHost(), std::string(kQqContactPath) + kQqQuery); }
std::wstring qqServiceLink() { return https(utility::deployment::webHost(), std::string(kQqServicePath) + kQqQuery); }
std::wstring helpArticle() { return https(utility::deployment::webHost(), kHelpPath); }
std::wstring cloudInstaller() { return https(utility::deployment::resourceHost(), kCloudInstallerPath); }
std::wstring fixedFullInstaller() { return https(utility::deployment::resourceHost(), kFullInstallerPath); }

}  // namespace web
