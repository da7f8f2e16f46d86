// Placeholders for the telemetry component until it lands: events are dropped and
// the identifier is empty. Removed when the reporter and the identity are built.
#include "acquire/config_imp.h"
#include "telemetry/events.h"
#include "telemetry/reporter.h"

// Machine identity.
std::wstring ConfigImp::getPCIDNew() { return cachedPcid(); }
std::string ConfigImp::getPCIDOld() { return {}; }

// Telemetry reporter and events.
CvReporter::CvReporter() : impl_(nullptr) {}
CvReporter& CvReporter::instance() {
  static CvReporter* reporter = new CvReporter();
  return *reporter;
}
void CvReporter::start(const std::wstring&, const std::wstring&) {}
void CvReporter::addEvent(const std::wstring&, PropertiesFiller) {}
void CvReporter::wake() {}
void CvReporter::shutdown(std::int64_t) {}
void CvReporter::setWaitForTest(std::int64_t) {}
namespace events {
void raise(const wchar_t*, Wake) {}
void raiseCancel(const wchar_t*, const std::string&, Wake) {}
void raiseFailure(const wchar_t*, const std::wstring&, Wake) {}
void raiseErrorCode(const wchar_t*, long long, Wake) {}
void raiseLink(const wchar_t*, const std::wstring&, Wake) {}
void wakeReporter() {}
}  // namespace events
