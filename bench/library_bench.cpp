// SPDX-License-Identifier: Apache-2.0
// The library's event path and send path through its shared object, each
// timed beside a bare-protobuf baseline doing the same work.
//
// Each benchmark times both sides itself, in alternating blocks of calls
// within every iteration: both then meet the same heap, caches and machine
// load, which differ between benchmarks of one process by more than the gap
// being measured. The results are counters: ns per call of either side.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "alloc_counter.h"
#include "bench_platform.h"
#include "bench_support.h"
#include "host_log.h"
#include "library_link.h"
#include "sensors_log.h"
#include "workload.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlock = 16;  // Calls per timed block.

// The send paths open the link with the function pointer; no report is delivered in them.
bench::BenchConnection* Library() {
  return bench::OpenLibrary(bench::CallbackKind::kFunctionPointer);
}

struct SideTotals {
  Clock::duration time{};
  size_t allocations = 0;
};

template <typename Calls>
void TimeBlock(Calls& calls, SideTotals& totals) {
  const size_t allocationsBefore = alloc_count::Total();
  const Clock::time_point start = Clock::now();
  calls();
  totals.time += Clock::now() - start;
  totals.allocations += alloc_count::Total() - allocationsBefore;
}

// Runs `library` and `baseline` (each making kBlock calls) once per
// iteration, in alternating order. before(libraryNext) runs untimed before
// each block.
template <typename Library, typename Baseline, typename Before>
void RunPaired(benchmark::State& state, Library library, Baseline baseline, Before before) {
  SideTotals libraryTotals;
  SideTotals baselineTotals;
  bool libraryFirst = true;
  for (auto _ : state) {
    for (int block = 0; block < 2; ++block) {
      const bool libraryNext = (block == 0) == libraryFirst;
      before(libraryNext);
      if (libraryNext) {
        TimeBlock(library, libraryTotals);
      } else {
        TimeBlock(baseline, baselineTotals);
      }
    }
    libraryFirst = !libraryFirst;
  }
  const double calls = static_cast<double>(state.iterations()) * kBlock;
  const auto perCall = [calls](const SideTotals& totals) {
    return std::chrono::duration<double, std::nano>(totals.time).count() / calls;
  };
  state.counters["library_ns"] = perCall(libraryTotals);
  state.counters["baseline_ns"] = perCall(baselineTotals);
  if (alloc_count::Enabled()) {
    state.counters["library_allocs"] = static_cast<double>(libraryTotals.allocations) / calls;
    state.counters["baseline_allocs"] = static_cast<double>(baselineTotals.allocations) / calls;
  }
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Both sides must hand the callback the same reports before they are timed.
bool DeliverSame(const qsh_interface::event_cb& eventCb, const std::string& envelope,
                 const ReportCallback& callback) {
  const uint64_t before = bench::ConsumedBytes();
  eventCb(Bytes(envelope), envelope.size(), 0);
  const uint64_t library = bench::ConsumedBytes() - before;
  bench::BareEventPath(Bytes(envelope), envelope.size(), callback);
  const uint64_t baseline = bench::ConsumedBytes() - before - library;
  return library != 0 && library == baseline;
}

enum class Logging { kErrorsOnly, kFull };

void EventPath(benchmark::State& state, Logging logging, bench::CallbackKind kind) {
  bench::BenchConnection* connection = bench::OpenLibrary(kind);
  if (connection == nullptr || !connection->BoundEvent()) {
    state.SkipWithError("the library did not bind an event callback");
    return;
  }
  const auto batch = static_cast<int>(state.range(0));
  const std::string envelope = bench::AdvertisingEnvelope(batch);
  const qsh_interface::event_cb& eventCb = connection->BoundEvent();
  const ReportCallback callback = bench::MakeCallback(kind);
  if (!DeliverSame(eventCb, envelope, callback)) {
    state.SkipWithError("library and baseline delivered different reports");
    return;
  }
  const bool full = logging == Logging::kFull;
  std::unique_ptr<bench::DiscardedStderr> logFile;  // Full logging writes here.
  if (full) logFile = std::make_unique<bench::DiscardedStderr>();
  // The stand-in shows errors only by default; full logging writes every line.
  hostlog::SetLevelCap(full ? sensors_log::VERBOSE : sensors_log::ERROR);
  uint32_t blocks = 0;
  const uint8_t* data = Bytes(envelope);
  const size_t size = envelope.size();
  RunPaired(
      state,
      [&] {
        if (full) sensors_log::set_level(sensors_log::VERBOSE);
        for (int i = 0; i < kBlock; ++i) eventCb(data, size, 0);
        sensors_log::set_level(sensors_log::ERROR);
      },
      [&] {
        for (int i = 0; i < kBlock; ++i) bench::BareEventPath(data, size, callback);
      },
      [&](bool /*libraryNext*/) {
        // Rarely: a system call here would chill the caches for the next block.
        if (full && (++blocks & 255) == 0) logFile->Rewind();
      });
  state.counters["batch"] = batch;
}

using bench::CallbackKind;
BENCHMARK_CAPTURE(EventPath, errors_only, Logging::kErrorsOnly, CallbackKind::kFunctionPointer)
    ->RangeMultiplier(4)
    ->Range(1, 64);
BENCHMARK_CAPTURE(EventPath, errors_only_lambda, Logging::kErrorsOnly,
                  CallbackKind::kCapturingLambda)
    ->RangeMultiplier(4)
    ->Range(1, 64);
BENCHMARK_CAPTURE(EventPath, full_log, Logging::kFull, CallbackKind::kFunctionPointer)
    ->RangeMultiplier(4)
    ->Range(1, 64);

// SendScanDataToSsc takes its vector by value. Copies are made ahead, off
// the clock, and moved in, so neither side pays for the caller's copy.
class ClientPool {
 public:
  explicit ClientPool(const std::vector<ZyntarScanClient>& clients) : clients_(clients) {}

  // Fresh copies each time, so both sides start each block from the same
  // kind of heap state.
  void Refill() {
    pool_.clear();
    pool_.assign(kBlock, clients_);
  }
  std::vector<ZyntarScanClient> Take(int i) { return std::move(pool_[static_cast<size_t>(i)]); }

 private:
  const std::vector<ZyntarScanClient>& clients_;
  std::vector<std::vector<ZyntarScanClient>> pool_;
};

void ScanStart(benchmark::State& state) {
  bench::BenchConnection* connection = Library();
  if (connection == nullptr) {
    state.SkipWithError("the library made no connection");
    return;
  }
  const auto count = static_cast<int>(state.range(0));
  const std::vector<ZyntarScanClient> clients = bench::MixedScanClients(count);
  connection->SetCapture(true);
  SendScanDataToSsc(0, bench::kScanModeBalanced, clients);
  const std::string library = connection->LastRequest();
  // The baseline takes the library's packets: the floor is protobuf's work.
  const std::vector<std::string> packets = bench::PacketsOfScanStart(library);
  bench::BareScanStart(bench::kScanModeBalanced, clients, packets, *connection);
  connection->SetCapture(false);
  if (packets.size() != clients.size() || connection->LastRequest() != library) {
    state.SkipWithError("baseline and library build different requests");
    return;
  }
  ClientPool libraryPool(clients);
  ClientPool baselinePool(clients);
  RunPaired(
      state,
      [&] {
        for (int i = 0; i < kBlock; ++i) {
          SendScanDataToSsc(0, bench::kScanModeBalanced, libraryPool.Take(i));
        }
      },
      [&] {
        for (int i = 0; i < kBlock; ++i) {
          bench::BareScanStart(bench::kScanModeBalanced, baselinePool.Take(i), packets,
                               *connection);
        }
      },
      [&](bool libraryNext) { (libraryNext ? libraryPool : baselinePool).Refill(); });
  state.counters["clients"] = count;
}

BENCHMARK(ScanStart)->Arg(1)->Arg(16)->Arg(64);

void HciCommand(benchmark::State& state) {
  bench::BenchConnection* connection = Library();
  if (connection == nullptr) {
    state.SkipWithError("the library made no connection");
    return;
  }
  const std::vector<uint8_t> command = bench::RawApcfCommand();
  connection->SetCapture(true);
  SendRequestToSsc(command.data(), command.size());
  const std::string library = connection->LastRequest();
  bench::BareHciSend(command.data(), command.size(), *connection);
  connection->SetCapture(false);
  if (connection->LastRequest() != library) {
    state.SkipWithError("baseline and library build different requests");
    return;
  }
  RunPaired(
      state,
      [&] {
        for (int i = 0; i < kBlock; ++i) SendRequestToSsc(command.data(), command.size());
      },
      [&] {
        for (int i = 0; i < kBlock; ++i) {
          bench::BareHciSend(command.data(), command.size(), *connection);
        }
      },
      [](bool /*libraryNext*/) {});
}

BENCHMARK(HciCommand);

}  // namespace

BENCHMARK_MAIN();
