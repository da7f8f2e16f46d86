// The telemetry collection endpoint of the local services: POST
// /collection/biz/upload with a JSON array body and the "timestamp" and "signature"
// headers. Every batch received is kept, accepted or not, as one JSON line in a store
// file that tests read back:
//
//   {"accepted":true,"status":200,"timestamp":"...","signature":"...",
//    "content_type":"...","count":3,"body":"<the body text as received>"}
//
// The signature is the last 8 hex digits of the MD5 of the fixed prefix, the
// timestamp header and n x 1024, n being the number of elements of the array.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace services {

class LocalServer;

inline constexpr const char* kTelemetryUploadPath = "/collection/biz/upload";

// Registers the endpoint. An empty storePath keeps nothing on disk; a recorder, when
// given, also sees each request in its request list.
void registerTelemetryCollection(httplib::Server& server, const std::string& storePath,
                                 LocalServer* recorder = nullptr);

// The store file the standard services use inside their state folder.
std::string telemetryStoreFile(const std::string& stateFolder);

// The signature the service expects (8 lower-case hex digits).
std::string telemetrySignature(const std::string& timestamp, std::size_t count);

struct CollectedBatch {
  bool accepted = false;
  int status = 0;
  std::string timestamp;
  std::string signature;
  std::string contentType;
  std::size_t count = 0;  // elements of the array; 0 when the body is not an array
  std::string body;
};

// Every batch kept in the store file, in arrival order (empty when there is none).
std::vector<CollectedBatch> readCollectedBatches(const std::string& storePath);

}  // namespace services
