/*
 * Runs one TLS HTTP server on loopback that answers GETs from in-memory content or a served
 * folder, echoes other POSTs and records every request. Routes from addRoutes are registered
 * first, then the catch-all GET and POST handlers. A GET first consumes a matching fault, then
 * resolves content, applies its own Range handling and hands the body to a paced content provider.
 * Content, faults and the request log are shared between the caller's thread and the server's
 * worker threads and are guarded by one mutex. addRoutes must come before start; stop sets the
 * stopping flag so paced bodies end, then joins the listening thread.
 */
#include "tools/services/local_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace services {

// Linear, case-insensitive name match; the first match wins and an absent header yields an empty
// string, which looks the same as an empty value.
std::string RequestRecord::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); }))
      return value;
  }
  return {};
}

// Examples: "bytes=100-" gives 100 and -1 (to the end), "bytes=5-9" gives 5 and 9; "bytes=-500"
// (dash first), "bytes=1-2,4-5" and "bytes=9-5" return false.
bool parseRange(const std::string& value, std::int64_t& first, std::int64_t& last) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return false;
  std::string spec = value.substr(prefix.size());
  std::size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) return false;
  try {
    first = std::stoll(spec.substr(0, dash));
    // A missing end is reported as -1, which callers read as the last byte.
    last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : -1;
  } catch (...) {
    return false;
  }
  return first >= 0 && (last < 0 || last >= first);
}

LocalServer::LocalServer() = default;

LocalServer::~LocalServer() { stop(); }

void LocalServer::addRoutes(RouteRegistrar registrar) { registrars_.push_back(std::move(registrar)); }

std::string LocalServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

bool LocalServer::start(const std::string& certFile, const std::string& keyFile, const std::string& rootFolder) {
  // Refuses a second start while a server exists; after stop it may start again and the registrars
  // run again on the new server.
  if (server_) return false;
  auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
  if (!server->is_valid()) return false;
  server_ = std::move(server);
  root_ = rootFolder;
  stopping_ = false;
  // One request per connection: a body without Content-Length ends when the
  // connection closes, and the installer's clients never reuse connections.
  server_->set_keep_alive_max_count(1);
  // Registrars run before the catch-all routes, so their patterns are tried first.
  registerRoutes();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    server_.reset();
    port_ = 0;
    return false;
  }
  httplib::Server* raw = server_.get();
  // Only the raw pointer is captured; stop joins this thread before server_ is reset, so the
  // pointer outlives its use.
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  // stop() only ends a server that is already listening: wait until it is.
  for (int i = 0; i < 500 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

void LocalServer::stop() {
  if (!server_) return;
  // Set before stopping the server so paced and endless bodies see it and end their sleeps.
  stopping_ = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void LocalServer::setContent(const std::string& path, const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> lock(mutex_);
  contents_[path] = Content{body, contentType};
}

void LocalServer::removeContent(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  contents_.erase(path);
}

void LocalServer::addFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

void LocalServer::clearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<RequestRecord> LocalServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts recorded paths starting with pathPrefix; the default empty prefix counts every request.
int LocalServer::requestCount(const std::string& pathPrefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const RequestRecord& r) {
    return r.path.compare(0, pathPrefix.size(), pathPrefix) == 0;
  }));
}

void LocalServer::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

void LocalServer::record(const RequestRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(record);
}

// In-memory content wins over files; the lock is released before any file is read.
bool LocalServer::findContent(const std::string& path, Content& content) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contents_.find(path);
    if (it != contents_.end()) {
      content = it->second;
      return true;
    }
  }
  // Only absolute paths without ".." reach the filesystem, keeping lookups below root_.
  if (root_.empty() || path.empty() || path[0] != '/' || path.find("..") != std::string::npos) return false;
  std::ifstream in(root_ + path, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  // A read error other than reaching the end rejects the file rather than serving part of it.
  if (!in.good() && !in.eof()) return false;
  content.body = data.str();
  content.contentType = "application/octet-stream";
  // Both ".json" and ".data" files are served as JSON, e.g. "/a.data"; anything else is
  // octet-stream.
  if (path.size() > 5 && (path.rfind(".json") == path.size() - 5 || path.rfind(".data") == path.size() - 5))
    content.contentType = "application/json";
  return true;
}

// Takes the first fault, in the order added, that still has uses left and whose prefix matches; an
// empty prefix matches every path.
bool LocalServer::takeFault(const std::string& path, Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Fault& candidate : faults_) {
    if (candidate.times == 0) continue;
    if (path.compare(0, candidate.pathPrefix.size(), candidate.pathPrefix) != 0) continue;
    // -1 stays unlimited; a positive count goes down per request, and a fault at 0 stays in the
    // list but is skipped from then on.
    if (candidate.times > 0) --candidate.times;
    fault = candidate;
    return true;
  }
  return false;
}

namespace {

// Params and headers go into maps, so a repeated name keeps only its last value.
RequestRecord makeRecord(const httplib::Request& req) {
  RequestRecord record;
  record.method = req.method;
  record.path = req.path;
  for (const auto& [key, value] : req.params) record.params[key] = value;
  for (const auto& [key, value] : req.headers) record.headers[key] = value;
  record.body = req.body;
  return record;
}

// Serves body[first, first + length) with the fault's pacing and cut-off.
void provideBody(httplib::Response& res, std::shared_ptr<const std::string> body, std::size_t first,
                 std::size_t length, const std::string& contentType, const Fault& fault,
                 const std::atomic<bool>* stopping) {
  std::int64_t dropAfter = fault.dropAfterBytes;
  // A chunk size of 0 is raised to 1 so every block sends at least one byte.
  std::size_t chunk = std::max<std::size_t>(fault.chunkSize, 1);
  int delayMs = fault.chunkDelayMs;
  // Sends the block at `offset` (relative to the range); false ends the connection.
  auto sendBlock = [=](std::size_t offset, httplib::DataSink& sink) -> bool {
    if (dropAfter >= 0 && static_cast<std::int64_t>(offset) >= dropAfter) return false;
    // The delay is slept in slices of at most 10 ms so stop() is noticed quickly.
    for (int waited = 0; waited < delayMs; waited += 10) {
      if (stopping->load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, delayMs - waited)));
    }
    std::size_t n = std::min(chunk, length - offset);
    // Blocks are clipped at the drop point: with 16384-byte chunks and dropAfter 20000, the second
    // block sends 3616 bytes and the next call returns false, closing the connection.
    if (dropAfter >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(dropAfter) - offset);
    // body is shared and captured by value, so it stays alive after handleGet returns while the
    // library streams it.
    return sink.write(body->data() + first + offset, n);
  };
  if (fault.endless) {
    // The body, then blanks for as long as the client reads (or the server runs).
    auto filler = std::make_shared<const std::string>(chunk, ' ');
    // No length is given, so the response has no Content-Length; offsets past the body keep
    // producing filler blocks until the write fails or the server stops.
    res.set_content_provider(contentType, [=](std::size_t offset, httplib::DataSink& sink) {
      if (offset < length) return sendBlock(offset, sink);
      for (int waited = 0; waited < delayMs; waited += 10) {
        if (stopping->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, delayMs - waited)));
      }
      return !stopping->load() && sink.write(filler->data(), filler->size());
    });
  } else if (fault.noContentLength) {
    res.set_content_provider(contentType, [=](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= length) {
        // Marks the end of a length-less body once the whole range has been sent.
        sink.done();
        return true;
      }
      return sendBlock(offset, sink);
    });
  } else {
    // With a known length the library sends Content-Length; sendBlock still applies pacing and the
    // drop point.
    res.set_content_provider(length, contentType,
                             [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return sendBlock(offset, sink);
                             });
  }
}

}  // namespace

void LocalServer::handleGet(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);
  RequestRecord record = makeRecord(req);

  // The Range header is answered here, never by the library, so that faults can
  // ignore it.
  std::string rangeHeader = req.get_header_value("Range");
  // Clearing the parsed ranges stops the library from slicing the body a second time after the 206
  // answer below.
  const_cast<httplib::Request&>(req).ranges.clear();

  Fault fault;
  // A fault is consumed even when content turns out to be missing, so it still uses up one of its
  // times.
  bool faulty = takeFault(req.path, fault);
  Content content;
  std::string path = req.path;
  // The configuration API is answered from a per-openid file, e.g. openid=abc looks up
  // "/mnq/properties/abc.json".
  if (path == "/mnq/properties") path = "/mnq/properties/" + req.get_param_value("openid") + ".json";

  // A status fault replaces the answer entirely: its body with its pacing, no Range and no content
  // lookup.
  if (faulty && fault.status != 0) {
    res.status = fault.status;
    auto body = std::make_shared<const std::string>(fault.body);
    provideBody(res, body, 0, body->size(), "text/html", fault, &stopping_);
  } else if (!findContent(path, content)) {
    res.status = 404;
    res.set_content("not found", "text/plain");
  } else {
    auto body = std::make_shared<const std::string>(std::move(content.body));
    std::int64_t first = 0, last = -1;
    std::size_t size = body->size();
    if (!rangeHeader.empty() && !(faulty && fault.ignoreRange) && parseRange(rangeHeader, first, last)) {
      // A start at or past the end gets 416, including any Range on an empty body.
      if (static_cast<std::size_t>(first) >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
      } else {
        // The end is clipped to the body: size 1000 and "bytes=900-1999" give end 999, a 100-byte
        // body and "bytes 900-999/1000".
        std::size_t end = last < 0 ? size - 1 : std::min<std::size_t>(static_cast<std::size_t>(last), size - 1);
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                                            std::to_string(size));
        // Without a fault a default Fault is used: no drop, no delay, 16384-byte blocks.
        provideBody(res, body, static_cast<std::size_t>(first), end + 1 - static_cast<std::size_t>(first),
                    content.contentType, faulty ? fault : Fault{}, &stopping_);
      }
    } else {
      res.status = 200;
      provideBody(res, body, 0, size, content.contentType, faulty ? fault : Fault{}, &stopping_);
    }
  }
  // The status is recorded when the handler returns, before the body is streamed, so it says
  // nothing about whether delivery finished.
  record.status = res.status;
  this->record(record);
}

void LocalServer::registerRoutes() {
  for (const RouteRegistrar& registrar : registrars_) registrar(*server_, *this);
  // Every other GET: content, files and the configuration routes above.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handleGet(&req, &res); });
  // Any other POST is recorded and echoed, so tests can see what a client sent.
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    RequestRecord record = makeRecord(req);
    res.status = 200;
    res.set_content(req.body, "application/octet-stream");
    record.status = 200;
    this->record(record);
  });
}

}  // namespace services
