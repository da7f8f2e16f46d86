// Fuzz target for the telemetry body: events raised with hostile values (failure
// reasons, links, cancel reasons) and a careless filler that adds raw members; the
// body must stay one JSON array with one object per event, in valid UTF-8 whenever
// the values came through the event catalogue.
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "telemetry/events.h"
#include "telemetry/reporter.h"
#include "utility/codec.h"

namespace corvane_fuzz {

namespace {

std::vector<std::string> splitFields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0x01 && fields.size() < 8) fields.emplace_back();
    else fields.back() += static_cast<char>(data[i]);
  }
  fields.resize(8);
  return fields;
}

std::wstring wide(const std::string& field, bool utf16) {
  return utf16 ? utility::utf16leToWide(field) : utility::utf8ToWide(field);
}

}  // namespace

int telemetryBody(const std::uint8_t* data, std::size_t size) {
  prepareMachine();
  if (size == 0) return 0;
  const unsigned mode = data[0];
  std::vector<std::string> f = splitFields(data + 1, size - 1);
  const bool utf16 = mode & 1;
  const bool rawFiller = mode & 2;
  CvReporter& reporter = CvReporter::instance();
  std::size_t ignored = 0;
  reporter.takeBodyForTest(ignored);  // nothing left from an earlier input

  std::wstring name = wide(f[0], utf16);
  events::raiseFailure(name.c_str(), wide(f[1], utf16));
  events::raiseLink(events::kJump, wide(f[2], utf16));
  // Cancel reasons are the program's own UTF-8 texts.
  events::raiseCancel(events::kUserCancel, utility::wideToUtf8(wide(f[3], utf16)));
  events::raiseErrorCode(events::kDownloadFail, static_cast<long long>(f[4].size()) * (mode & 4 ? -1 : 1));
  std::size_t raised = 4;
  if (rawFiller) {
    std::string key = f[5], value = f[6];
    reporter.addEvent(wide(f[7], utf16), [key, value](rapidjson::Value& properties,
                                                     rapidjson::Document::AllocatorType& allocator) {
      rapidjson::Value k, v, nested(rapidjson::kObjectType);
      k.SetString(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
      v.SetString(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator);
      nested.AddMember(rapidjson::Value(k, allocator), rapidjson::Value(v, allocator), allocator);
      properties.AddMember(k, v, allocator);
      properties.AddMember("nested", nested, allocator);
      properties.AddMember("openid", rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()),
                                                      allocator), allocator);
    });
    ++raised;
  }

  std::size_t count = 0;
  std::string body = reporter.takeBodyForTest(count);
  check(count == raised, "every raised event is taken");
  rapidjson::Document document;
  if (rawFiller) document.Parse(body.data(), body.size());
  else document.Parse<rapidjson::kParseValidateEncodingFlag>(body.data(), body.size());
  check(!document.HasParseError(), "the body is JSON (valid UTF-8 for catalogue events)");
  check(document.IsArray() && document.Size() == raised, "one array element per event");
  for (const auto& event : document.GetArray()) {
    check(event.IsObject() && event.HasMember("eventKey") && event.HasMember("properties"), "event shape");
  }
  return 0;
}

}  // namespace corvane_fuzz
