// bench_download: one download through the installer's own transfer code, for the
// benchmark script (scripts/bench). Prints one line of "key=value" figures.
//
//   bench_download resumable <url> <host file>   utility::CHttpDownloader::download2file
//   bench_download capped <url> <host file>      CvCurlDownloader::downloadFile (20 MiB/s cap)
//
// The figures: bytes received, seconds for the whole call, seconds from the first
// body byte to the end (the server may take a while before it answers), the peak
// resident memory of this process (VmHWM), and for the capped download the highest
// rate between two progress reports. CORVANE_CA_BUNDLE must name the services' CA.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/curl_downloader.h"
#include "utility/codec.h"
#include "utility/http_downloader.h"
#include "utility/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

class FirstByteSink : public utility::CHttpDownloader::IHttpDownloadSink {
 public:
  bool onDownloadProgress(const char*, std::size_t, std::int64_t received, std::int64_t) override {
    if (!started) {
      started = true;
      firstByte = Clock::now();
    }
    this->received = received;
    return true;
  }
  bool started = false;
  Clock::time_point firstByte;
  std::int64_t received = 0;
};

int runResumable(const std::string& url, const std::string& hostFile) {
  std::wstring path = utility::machine::toWindowsPath(hostFile);
  utility::CHttpDownloader downloader;
  FirstByteSink sink;
  Clock::time_point begin = Clock::now();
  bool ok = downloader.download2file(utility::utf8ToWide(url), path, &sink, false);
  Clock::time_point end = Clock::now();
  if (!sink.started) sink.firstByte = end;
  std::printf("ok=%d bytes=%lld file_bytes=%lld seconds=%.4f body_seconds=%.4f peak_rss_kib=%ld\n", ok ? 1 : 0,
              static_cast<long long>(sink.received), fileSize(hostFile), secondsBetween(begin, end),
              secondsBetween(sink.firstByte, end), peakResidentKiB());
  return ok ? 0 : 1;
}

int runCapped(const std::string& url, const std::string& hostFile) {
  struct Report {
    Clock::time_point at;
    double received;
  };
  std::vector<Report> reports;
  CvCurlDownloader downloader;
  Clock::time_point begin = Clock::now();
  bool ok = downloader.downloadFile(utility::machine::toWindowsPath(hostFile), url,
                                    [&](int, double received, double) { reports.push_back({Clock::now(), received}); });
  Clock::time_point end = Clock::now();
  long long bytes = fileSize(hostFile);
  // The highest rate between two progress reports (about one second apart).
  double maxWindowRate = 0;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    double seconds = secondsBetween(reports[i - 1].at, reports[i].at);
    if (seconds > 0.2) maxWindowRate = std::max(maxWindowRate, (reports[i].received - reports[i - 1].received) / seconds);
  }
  // The steady rate, from the first progress report (about a second into the body) to
  // the end; and the whole call, from the request to the closed file, which includes
  // the server's time before it answers.
  double steadyRate = 0;
  if (!reports.empty() && secondsBetween(reports.front().at, end) > 0)
    steadyRate = (bytes - reports.front().received) / secondsBetween(reports.front().at, end);
  std::printf("ok=%d bytes=%lld seconds=%.4f rate=%.0f steady_rate=%.0f max_window_rate=%.0f reports=%zu cap=%ld\n",
              ok ? 1 : 0, bytes, secondsBetween(begin, end), bytes / secondsBetween(begin, end), steadyRate,
              maxWindowRate, reports.size(), CvCurlDownloader::kMaxRecvSpeed);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_download resumable|capped <url> <host file>\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "resumable") return runResumable(argv[2], argv[3]);
  if (mode == "capped") return runCapped(argv[2], argv[3]);
  std::fprintf(stderr, "bench_download: unknown mode %s\n", argv[1]);
  return 2;
}
