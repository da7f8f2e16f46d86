// bench_log: the cost of logging for the threads that log, and what reaches the file.
//
//   bench_log [Google Benchmark options]   appends per record, from 1 to 8 threads
//   bench_log --million [threads]          1 000 000 records from many threads at once:
//                                          every record is in the file or counted as
//                                          dropped, and no line is cut
//
// The benchmarks run against a private LogFile in a temporary folder, with its real
// writer thread, so the figures include contention with the writer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utility/log.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string tempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/corvane-bench-log-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// A log file shared by the threads of one benchmark run.
struct SharedLog {
  std::string folder;
  std::unique_ptr<LogFile> file;
  Clock::time_point start;
  std::uint64_t batchesAtStart = 0;
  std::uint64_t droppedAtStart = 0;
};
SharedLog* g_shared = nullptr;

void openShared() {
  g_shared = new SharedLog;
  g_shared->folder = tempFolder();
  g_shared->file = std::make_unique<LogFile>(g_shared->folder + "/downloader.log");
  g_shared->start = Clock::now();
}

void closeShared(benchmark::State& state) {
  double seconds = std::chrono::duration<double>(Clock::now() - g_shared->start).count();
  LogFile& file = *g_shared->file;
  state.counters["batches_per_s"] = static_cast<double>(file.batchesWritten()) / seconds;
  state.counters["dropped_pct"] = 100.0 * static_cast<double>(file.droppedRecords()) /
                                  static_cast<double>(std::max<std::int64_t>(1, state.iterations() * state.threads()));
  g_shared->file.reset();
  std::string cleanup = "rm -rf '" + g_shared->folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "bench_log: cannot remove %s\n", g_shared->folder.c_str());
  delete g_shared;
  g_shared = nullptr;
}

// LogFile::append alone, with a finished record of a typical size.
void BM_LogAppend(benchmark::State& state) {
  if (state.thread_index() == 0) openShared();
  std::string record = common::buildLogRecord("QrDownloaderModel::onDownloadProgress", 123,
                                              L"download progress 42, received 123456789 of 987654321");
  for (auto _ : state) g_shared->file->append(record);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) closeShared(state);
}
BENCHMARK(BM_LogAppend)->ThreadRange(1, 8)->UseRealTime();

// What a logging thread pays per record: build the record (time, thread, UTF-8) and append.
void BM_BuildAndAppend(benchmark::State& state) {
  if (state.thread_index() == 0) openShared();
  std::wstring message = L"download progress 42, received 123456789 of 987654321";
  for (auto _ : state) {
    std::string record = common::buildLogRecord("QrDownloaderModel::onDownloadProgress", 123, message);
    g_shared->file->append(record);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) closeShared(state);
}
BENCHMARK(BM_BuildAndAppend)->ThreadRange(1, 8)->UseRealTime();

// ---- the million-record check ----

// An append that slept (a voluntary context switch while it ran) waited for the lock;
// one that was only preempted (the machine has fewer cores than threads) did not.
struct ThreadResult {
  std::uint64_t slowAppends = 0;  // appends that took longer than 100 µs, for any reason
  double maxAppendUs = 0;
  std::uint64_t sleptAppends = 0;
  double maxSleptUs = 0;
};

long voluntarySwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

int runMillion(int threads) {
  const int kTotal = 1000000;
  std::string folder = tempFolder();
  std::string path = folder + "/downloader.log";
  auto file = std::make_unique<LogFile>(path);
  std::vector<ThreadResult> results(threads);
  std::vector<std::thread> workers;
  Clock::time_point start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      int count = kTotal / threads + (t < kTotal % threads ? 1 : 0);
      ThreadResult& result = results[t];
      for (int i = 0; i < count; ++i) {
        // Short records keep a full run under the 50 MiB cut, so every record is
        // accounted for: "<thread>.<index>;" ends each message.
        std::string record = common::buildLogRecord("b", 1, std::to_wstring(t) + L"." + std::to_wstring(i) + L";");
        long switches = voluntarySwitches();
        Clock::time_point before = Clock::now();
        file->append(record);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
        result.maxAppendUs = std::max(result.maxAppendUs, us);
        if (us > 100) ++result.slowAppends;
        if (voluntarySwitches() != switches) {
          ++result.sleptAppends;
          result.maxSleptUs = std::max(result.maxSleptUs, us);
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  double appendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t dropped = file->droppedRecords();
  std::uint64_t batches = file->batchesWritten();
  file.reset();  // writes what is pending
  double totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  std::uint64_t lines = 0, broken = 0;
  std::vector<std::vector<bool>> seen(threads);
  for (int t = 0; t < threads; ++t) seen[t].assign(kTotal / threads + 1, false);
  std::uint64_t duplicates = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ++broken;  // a last line without its end
      break;
    }
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    ++lines;
    // "MM-DD\tHH:MM:SS.mmm\tTID\tb\t(1):T.I;"
    std::size_t colon = line.find("\tb\t(1):");
    int t = -1, i = -1;
    char tail = 0;
    if (line.size() < 19 || line[2] != '-' || line[5] != '\t' || line[8] != ':' || line[14] != '.' ||
        colon == std::string::npos || std::sscanf(line.c_str() + colon + 7, "%d.%d%c", &t, &i, &tail) != 3 ||
        tail != ';' || line.back() != ';' || t < 0 || t >= threads || i < 0 ||
        i >= static_cast<int>(seen[t].size())) {
      ++broken;
      continue;
    }
    if (seen[t][i]) ++duplicates;
    seen[t][i] = true;
  }
  double maxUs = 0, maxSleptUs = 0;
  std::uint64_t slow = 0, slept = 0;
  for (const ThreadResult& r : results) {
    maxUs = std::max(maxUs, r.maxAppendUs);
    slow += r.slowAppends;
    maxSleptUs = std::max(maxSleptUs, r.maxSleptUs);
    slept += r.sleptAppends;
  }
  bool accounted = lines + dropped == static_cast<std::uint64_t>(kTotal) && broken == 0 && duplicates == 0;
  std::printf(
      "threads=%d records=%d lines=%llu dropped=%llu broken=%llu duplicates=%llu accounted=%d file_bytes=%zu "
      "append_seconds=%.3f total_seconds=%.3f ns_per_append=%.1f batches=%llu batches_per_s=%.1f "
      "max_append_us=%.1f appends_over_100us=%llu slept_appends=%llu max_slept_us=%.1f\n",
      threads, kTotal, static_cast<unsigned long long>(lines), static_cast<unsigned long long>(dropped),
      static_cast<unsigned long long>(broken), static_cast<unsigned long long>(duplicates), accounted ? 1 : 0,
      text.size(), appendSeconds, totalSeconds, appendSeconds * 1e9 / kTotal * threads, static_cast<unsigned long long>(batches),
      static_cast<double>(batches) / appendSeconds, maxUs, static_cast<unsigned long long>(slow),
      static_cast<unsigned long long>(slept), maxSleptUs);
  std::string cleanup = "rm -rf '" + folder + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "bench_log: cannot remove %s\n", folder.c_str());
  return accounted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--million") == 0) {
    int threads = argc >= 3 ? std::atoi(argv[2]) : 8;
    return runMillion(std::max(1, threads));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
