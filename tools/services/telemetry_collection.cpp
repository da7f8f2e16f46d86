/*
 * Implements the telemetry upload endpoint and a reader for what it collected. Each POST is
 * judged: the body must be a JSON array and the signature header must equal a digest computed from
 * the timestamp header and the array's element count. Every request, accepted or not, is appended
 * as one JSON line to a store file shared by all handler threads through a mutex.
 * readCollectedBatches parses that file back into CollectedBatch values, and telemetrySignature
 * lets tests build valid headers.
 */
#include "tools/services/telemetry_collection.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <memory>
#include <mutex>

#include "tools/services/local_server.h"
#include "utility/codec.h"

namespace services {

namespace {

constexpr const char* kSignaturePrefix = "vcyixjfq*hncjjzvar=";

struct Store {
  std::string path;
  std::mutex mutex;
};

// status starts at 400 so every early rejection in judge is a 400 unless set otherwise.
struct Verdict {
  bool accepted = false;
  int status = 400;
  std::size_t count = 0;
  std::string message;
};

// Checks run in order: array body, then both headers present, then signature; count is set as soon
// as the body parses, so rejected batches still report their size.
Verdict judge(const std::string& timestamp, const std::string& signature, const std::string& body) {
  Verdict verdict;
  rapidjson::Document document;
  document.Parse(body.c_str(), body.size());
  if (document.HasParseError() || !document.IsArray()) {
    verdict.message = "body is not a JSON array";
    return verdict;
  }
  verdict.count = document.Size();
  if (timestamp.empty() || signature.empty()) {
    verdict.message = "timestamp or signature missing";
    return verdict;
  }
  // A signature that cannot be computed is empty, which never equals the non-empty header, giving
  // 403.
  if (signature != telemetrySignature(timestamp, verdict.count)) {
    verdict.status = 403;
    verdict.message = "signature mismatch";
    return verdict;
  }
  verdict.accepted = true;
  verdict.status = 200;
  verdict.message = "success";
  return verdict;
}

// RapidJSON escapes control characters in strings, so each record, including a multi-line body,
// stays on one line.
std::string storeLine(const Verdict& verdict, const std::string& timestamp, const std::string& signature,
                      const std::string& contentType, const std::string& body) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("accepted");
  writer.Bool(verdict.accepted);
  writer.Key("status");
  writer.Int(verdict.status);
  writer.Key("timestamp");
  writer.String(timestamp.c_str(), static_cast<rapidjson::SizeType>(timestamp.size()));
  writer.Key("signature");
  writer.String(signature.c_str(), static_cast<rapidjson::SizeType>(signature.size()));
  writer.Key("content_type");
  writer.String(contentType.c_str(), static_cast<rapidjson::SizeType>(contentType.size()));
  writer.Key("count");
  writer.Uint64(verdict.count);
  writer.Key("body");
  writer.String(body.c_str(), static_cast<rapidjson::SizeType>(body.size()));
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

// An empty path turns storing off; the file is opened per line in append mode, and the mutex keeps
// concurrent lines whole.
void keep(Store& store, const std::string& line) {
  if (store.path.empty()) return;
  std::lock_guard<std::mutex> lock(store.mutex);
  std::ofstream out(store.path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

// Missing or non-string members read as empty strings.
std::string stringMember(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

std::string telemetrySignature(const std::string& timestamp, std::size_t count) {
  // The count enters as count × 1024 in decimal: timestamp "123" with 3 elements appends "1233072"
  // after the prefix.
  std::string input = kSignaturePrefix + timestamp + std::to_string(count * 1024);
  std::string digest;
  // An md5Hex result other than 1, or a digest shorter than 8 characters, yields an empty
  // signature.
  if (utility::md5Hex(input.data(), static_cast<long>(input.size()), digest) != 1 || digest.size() < 8) return {};
  // Only the last 8 hex characters are used.
  return digest.substr(digest.size() - 8);
}

std::string telemetryStoreFile(const std::string& stateFolder) { return stateFolder + "/telemetry_batches.jsonl"; }

void registerTelemetryCollection(httplib::Server& server, const std::string& storePath, LocalServer* recorder) {
  // The store is shared by the handler closure and lives as long as the route does.
  auto store = std::make_shared<Store>();
  store->path = storePath;
  server.Post(kTelemetryUploadPath, [store, recorder](const httplib::Request& req, httplib::Response& res) {
    std::string timestamp = req.get_header_value("timestamp");
    std::string signature = req.get_header_value("signature");
    std::string contentType = req.get_header_value("Content-Type");
    Verdict verdict = judge(timestamp, signature, req.body);
    keep(*store, storeLine(verdict, timestamp, signature, contentType, req.body));

    res.status = verdict.status;
    // code is 0 on acceptance and the HTTP status otherwise; the message is one of judge's fixed
    // strings.
    res.set_content("{\"code\":" + std::to_string(verdict.accepted ? 0 : verdict.status) + ",\"msg\":\"" +
                        verdict.message + "\"}",
                    "application/json");
    // Only method, path, headers, body and status are recorded here; query parameters are not.
    if (recorder != nullptr) {
      RequestRecord record;
      record.method = req.method;
      record.path = req.path;
      for (const auto& [key, value] : req.headers) record.headers[key] = value;
      record.body = req.body;
      record.status = res.status;
      recorder->record(record);
    }
  });
}

// A missing file gives an empty list; lines that are not JSON objects are skipped, and absent
// members keep CollectedBatch's defaults.
std::vector<CollectedBatch> readCollectedBatches(const std::string& storePath) {
  std::vector<CollectedBatch> batches;
  std::ifstream in(storePath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    rapidjson::Document document;
    document.Parse(line.c_str(), line.size());
    if (document.HasParseError() || !document.IsObject()) continue;
    CollectedBatch batch;
    auto accepted = document.FindMember("accepted");
    // Only a JSON true counts as accepted; a missing or non-boolean member reads as false.
    batch.accepted = accepted != document.MemberEnd() && accepted->value.IsBool() && accepted->value.GetBool();
    auto status = document.FindMember("status");
    if (status != document.MemberEnd() && status->value.IsInt()) batch.status = status->value.GetInt();
    auto count = document.FindMember("count");
    if (count != document.MemberEnd() && count->value.IsUint64()) batch.count = count->value.GetUint64();
    batch.timestamp = stringMember(document, "timestamp");
    batch.signature = stringMember(document, "signature");
    batch.contentType = stringMember(document, "content_type");
    batch.body = stringMember(document, "body");
    batches.push_back(std::move(batch));
  }
  return batches;
}

}  // namespace services
