// SPDX-License-Identifier: Apache-2.0
// The host sensor log: what a line filtered out by its level costs, and what
// an emitted line costs against formatting it once and writing it once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "bench_support.h"
#include "host_log.h"
#include "sensors_log.h"

namespace {

// A typical per-event line of the library, with its arguments.
#define SSC_BENCH_LINE "%s:%d, %s: received event cb indication with length %zu"
constexpr const char* kFunction = "EventCb";
constexpr int kLine = 517;
constexpr size_t kLength = 3114;

void LogFilteredOut(benchmark::State& state) {
  sensors_log::set_level(sensors_log::ERROR);
  for (auto _ : state) {
    sns_log_message(sensors_log::INFO, SSC_BENCH_LINE, kFunction, kLine, kFunction, kLength);
  }
}
BENCHMARK(LogFilteredOut);

// The floor of an emitted line: the whole line formatted by one snprintf.
void BareFormat(benchmark::State& state) {
  char line[1024];
  for (auto _ : state) {
    const int n = std::snprintf(line, sizeof(line), "%s %c " SSC_BENCH_LINE "\n", "tavro_ble", 'I',
                                kFunction, kLine, kFunction, kLength);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BareFormat);

template <typename Emit>
void ToDiscardedFile(benchmark::State& state, Emit emit) {
  bench::DiscardedStderr file;
  const int64_t writesBefore = bench::WriteCallCount();
  uint32_t lines = 0;
  for (auto _ : state) {
    emit();
    if ((++lines & 4095) == 0) file.Rewind();
  }
  const int64_t writesAfter = bench::WriteCallCount();
  if (writesBefore >= 0 && writesAfter >= 0) {
    state.counters["writes"] = benchmark::Counter(static_cast<double>(writesAfter - writesBefore),
                                                  benchmark::Counter::kAvgIterations);
  }
}

void LogEmitted(benchmark::State& state) {
  hostlog::SetLevelCap(sensors_log::VERBOSE);  // The stand-in shows errors only by default.
  sensors_log::set_tag("tavro_ble");
  sensors_log::set_level(sensors_log::VERBOSE);
  sensors_log::set_stderr_logging(true);
  ToDiscardedFile(state, [] {
    sns_log_message(sensors_log::INFO, SSC_BENCH_LINE, kFunction, kLine, kFunction, kLength);
  });
}
BENCHMARK(LogEmitted);

void BareFormatAndWrite(benchmark::State& state) {
  ToDiscardedFile(state, [] {
    char line[1024];
    const int n = std::snprintf(line, sizeof(line), "%s %c " SSC_BENCH_LINE "\n", "tavro_ble", 'I',
                                kFunction, kLine, kFunction, kLength);
    const ssize_t written = ::write(STDERR_FILENO, line, static_cast<size_t>(n));
    benchmark::DoNotOptimize(written);
  });
}
BENCHMARK(BareFormatAndWrite);

}  // namespace

BENCHMARK_MAIN();
