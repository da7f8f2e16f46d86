// libFuzzer driver of one target; CORVANE_FUZZ_ENTRY names its entry function.
//
// CORVANE_FUZZ_CPU_LIMIT=<seconds> makes an input that keeps the fuzzing thread busy
// for longer than that a finding (abort: libFuzzer stores the input as a crash). It
// counts the thread's CPU time, not wall time: libFuzzer's own -timeout measures wall
// time, which on a shared machine, or under nice, says more about the scheduler than
// about the input. A watchdog thread catches an input that never finishes.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz/fuzz_target.h"

namespace {

double cpuLimit = 0;
clockid_t fuzzingThreadClock;
std::atomic<double> inputStartedAt{-1};  // CPU seconds of the fuzzing thread; -1 between inputs
std::atomic<std::size_t> inputSize{0};

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void reportSlowInput(double used) {
  std::fprintf(stderr, "==SLOW INPUT== %.2f s of CPU for an input of %zu bytes (limit %.2f s)\n", used,
               inputSize.load(), cpuLimit);
  std::abort();
}

void watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    double started = inputStartedAt.load();
    if (started < 0) continue;
    double used = cpuSeconds(fuzzingThreadClock) - started;
    if (used > cpuLimit && inputStartedAt.load() == started) reportSlowInput(used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane_fuzz::prepareMachine();
  if (const char* limit = std::getenv("CORVANE_FUZZ_CPU_LIMIT")) cpuLimit = std::atof(limit);
  if (cpuLimit > 0 && pthread_getcpuclockid(pthread_self(), &fuzzingThreadClock) == 0) {
    std::thread(watch).detach();
  } else {
    cpuLimit = 0;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (cpuLimit <= 0) return corvane_fuzz::CORVANE_FUZZ_ENTRY(data, size);
  inputSize = size;
  const double started = cpuSeconds(fuzzingThreadClock);
  inputStartedAt = started;
  int result = corvane_fuzz::CORVANE_FUZZ_ENTRY(data, size);
  inputStartedAt = -1;
  double used = cpuSeconds(fuzzingThreadClock) - started;
  if (used > cpuLimit) reportSlowInput(used);
  return result;
}
