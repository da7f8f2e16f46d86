/*
 * Reads each deployment setting from its environment variable and falls back to the build-time
 * default when the variable is unset or empty; caBundle falls back to an empty string, which the
 * header treats as no extra authorities.
 */
#include "utility/deployment.h"

#include <cstdlib>

namespace utility::deployment {

namespace {
// An empty value counts as unset, so exporting CORVANE_WEB_HOST= keeps the build-time default
// instead of clearing the host.
std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return fallback;
}
}  // namespace

std::string resourceHost() { return fromEnv("CORVANE_RESOURCE_HOST", CORVANE_DEFAULT_RESOURCE_HOST); }
std::string configHost() { return fromEnv("CORVANE_CONFIG_HOST", CORVANE_DEFAULT_CONFIG_HOST); }
std::string cdnHost() { return fromEnv("CORVANE_CDN_HOST", CORVANE_DEFAULT_CDN_HOST); }
std::string telemetryHost() { return fromEnv("CORVANE_TELEMETRY_HOST", CORVANE_DEFAULT_TELEMETRY_HOST); }
std::string webHost() { return fromEnv("CORVANE_WEB_HOST", CORVANE_DEFAULT_WEB_HOST); }
std::string caBundle() { return fromEnv("CORVANE_CA_BUNDLE", ""); }
std::string installerPublisher() { return fromEnv("CORVANE_INSTALLER_PUBLISHER", CORVANE_DEFAULT_INSTALLER_PUBLISHER); }

}  // namespace utility::deployment
