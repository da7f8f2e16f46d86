// The four property fillers of the event catalogue. Each filler holds a copy of its
// value, so what is sent is what the raiser had at raising time.
#include "telemetry/events.h"

#include "telemetry/reporter.h"
#include "utility/codec.h"

namespace events {

namespace {

PropertiesFiller stringMember(const char* member, std::string value) {
  return [member, value = std::move(value)](rapidjson::Value& properties,
                                            rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Value text;
    text.SetString(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), allocator);
    properties.AddMember(rapidjson::StringRef(member), text, allocator);
  };
}

void add(const wchar_t* name, PropertiesFiller filler, Wake wake) {
  if (name == nullptr) return;
  CvReporter::instance().addEvent(name, std::move(filler));
  if (wake == Wake::Yes) wakeReporter();
}

}  // namespace

void raise(const wchar_t* name, Wake wake) { add(name, nullptr, wake); }

void raiseCancel(const wchar_t* name, const std::string& reason, Wake wake) {
  add(name, stringMember("cancel_reason", reason), wake);
}

void raiseFailure(const wchar_t* name, const std::wstring& reason, Wake wake) {
  add(name, stringMember("failure_reason", utility::wideToUtf8(reason)), wake);
}

void raiseErrorCode(const wchar_t* name, long long code, Wake wake) {
  add(name, stringMember("failure_reason", "errorcode_" + std::to_string(code)), wake);
}

void raiseLink(const wchar_t* name, const std::wstring& url, Wake wake) {
  add(name, stringMember("link_address", utility::wideToUtf8(url)), wake);
}

void wakeReporter() { CvReporter::instance().wake(); }

}  // namespace events
