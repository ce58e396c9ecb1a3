// SPDX-License-Identifier: Apache-2.0
// BuildFilterPacket for each packet layout, with the heap allocations it
// makes (there must be none), and what copying a record's FilterData would
// cost per client (the scan start takes over the byte vectors instead).
// The packet builder is internal, so the library source is compiled into
// this program.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "SscBleClient.cpp"
#include "alloc_counter.h"
#include "workload.h"

namespace {

void BuildPacket(benchmark::State& state, const ZyntarScanClient& client) {
  uint8_t copied[80] = {};
  size_t copiedLength = 0;
  const auto sink = [&copied, &copiedLength](const uint8_t* bytes, size_t n) {
    std::memcpy(copied, bytes, n);
    copiedLength = n;
  };
  const size_t allocsBefore = alloc_count::Total();
  for (auto _ : state) {
    PacketOutcome outcome = BuildFilterPacket(client.filterData, client.filterIndex, sink);
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(copied);
  }
  const auto allocs = static_cast<double>(alloc_count::Total() - allocsBefore);
  state.counters["allocs"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = static_cast<double>(copiedLength);
}

void CopyFilterData(benchmark::State& state, const ZyntarScanClient& client) {
  const size_t allocsBefore = alloc_count::Total();
  for (auto _ : state) {
    const FilterData copy = client.filterData;
    benchmark::DoNotOptimize(copy.localName.data());
    benchmark::DoNotOptimize(copy.serviceData.data());
  }
  const auto allocs = static_cast<double>(alloc_count::Total() - allocsBefore);
  state.counters["allocs"] = benchmark::Counter(allocs, benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<bench::NamedClient> cases = bench::OneClientPerLayout();
  for (const bench::NamedClient& c : cases) {
    benchmark::RegisterBenchmark((std::string("BuildFilterPacket/") + c.name).c_str(), BuildPacket,
                                 c.client);
    benchmark::RegisterBenchmark((std::string("FilterDataCopy/") + c.name).c_str(), CopyFilterData,
                                 c.client);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
