// The local HTTPS services for tests and the demo: one server on 127.0.0.1 with an
// ephemeral port that plays every host the installer talks to, routed by path:
//
//   resource host         /cv/duzudidov, /download/..., images, game packages (any file)
//   configuration API     /mnq/properties?openid=<id>&packageName=<name>
//   content delivery      /player_files/openidconfig/<openid>.data
//   further services      routes added with addRoutes() before start()
//
// Content comes from setContent() or from files below the served folder. Faults
// can be injected per path prefix: drop a transfer after N bytes, ignore Range,
// answer a fixed status with a body, slow delivery, no Content-Length, an answer
// that never ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace services {

struct Fault {
  std::string pathPrefix;          // requests whose path starts with this ("" = every path)
  std::int64_t dropAfterBytes = -1; // close the connection after this many body bytes
  bool ignoreRange = false;        // answer 200 with the whole body to a Range request
  int status = 0;                  // non-zero: answer this status with `body` instead
  std::string body;
  int chunkDelayMs = 0;            // pause before each block of the body (slow server)
  std::size_t chunkSize = 16384;   // block size of the body
  bool noContentLength = false;    // body delimited by closing the connection
  bool endless = false;            // after the body, blanks without end (no Content-Length)
  int times = -1;                  // number of requests it applies to; -1 = all
};

struct RequestRecord {
  std::string method;
  std::string path;
  std::map<std::string, std::string> params;   // query parameters
  std::map<std::string, std::string> headers;  // names as sent
  std::string body;
  int status = 0;
  std::string header(const std::string& name) const;
};

class LocalServer {
 public:
  LocalServer();
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Registers further routes (for example the telemetry collection endpoint) on the
  // server. Call before start(); the registrar runs once when the server is built.
  using RouteRegistrar = std::function<void(httplib::Server& server, LocalServer& services)>;
  void addRoutes(RouteRegistrar registrar);

  // Starts serving over TLS with the given PEM files, on 127.0.0.1 and an ephemeral
  // port. rootFolder (may be empty) is the folder whose files are served.
  bool start(const std::string& certFile, const std::string& keyFile, const std::string& rootFolder = "");
  void stop();
  int port() const { return port_; }
  std::string hostPort() const;  // "127.0.0.1:<port>"

  // Content served at path (exact match, before the served folder).
  void setContent(const std::string& path, const std::string& body,
                  const std::string& contentType = "application/octet-stream");
  void removeContent(const std::string& path);

  void addFault(const Fault& fault);
  void clearFaults();

  std::vector<RequestRecord> requests() const;
  int requestCount(const std::string& pathPrefix = "") const;
  void clearRequests();
  void record(const RequestRecord& record);  // for routes added with addRoutes()

  bool stopping() const { return stopping_.load(); }

 private:
  struct Content {
    std::string body;
    std::string contentType;
  };
  bool findContent(const std::string& path, Content& content) const;
  bool takeFault(const std::string& path, Fault& fault);
  void registerRoutes();
  void handleGet(const void* request, void* response);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::string root_;
  std::vector<RouteRegistrar> registrars_;

  mutable std::mutex mutex_;
  std::map<std::string, Content> contents_;
  std::vector<Fault> faults_;
  std::vector<RequestRecord> requests_;
};

// Splits "bytes=N-" or "bytes=N-M"; false for anything else.
bool parseRange(const std::string& value, std::int64_t& first, std::int64_t& last);

}  // namespace services
