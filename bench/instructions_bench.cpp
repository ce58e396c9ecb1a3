// SPDX-License-Identifier: Apache-2.0
// Instructions per report of the event path, and per call of the send path,
// library against the bare protobuf baseline: the event path for each batch
// size and callback kind, the scan start for 1, 16 and 64 clients and one raw
// HCI command. Run it under `valgrind --tool=callgrind`: instruction counts
// stay the same whatever else the machine is doing, where a timed ratio moves
// by several per cent. Each side of each case is dumped under its own name
// ("library/lambda/16", "send/baseline/scan/64"). Outside valgrind it only
// checks that both sides deliver the same reports and send the same requests.

#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "library_link.h"
#include "workload.h"

namespace {

constexpr int kReportsPerCase = 4096;
constexpr int kSendCalls = 256;  // Calls per send-path case.

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Runs `calls` of one side, counted under `name`; returns the bytes consumed.
template <typename Call>
uint64_t Counted(const std::string& name, int calls, Call call) {
  call();  // Warm: the first call sets up protobuf's defaults and the log.
  const uint64_t before = bench::ConsumedBytes();
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < calls; ++i) call();
  CALLGRIND_DUMP_STATS_AT(name.c_str());
  return bench::ConsumedBytes() - before;
}

bool RunCase(bench::CallbackKind kind, const char* kindName, int batch) {
  bench::BenchConnection* connection = bench::OpenLibrary(kind);
  if (connection == nullptr || !connection->BoundEvent()) {
    std::fprintf(stderr, "the library did not bind an event callback\n");
    return false;
  }
  const qsh_interface::event_cb& eventCb = connection->BoundEvent();
  const ReportCallback callback = bench::MakeCallback(kind);
  const std::string envelope = bench::AdvertisingEnvelope(batch);
  const int calls = kReportsPerCase / batch;
  const std::string suffix = std::string("/") + kindName + "/" + std::to_string(batch);
  const uint64_t library =
      Counted("library" + suffix, calls, [&] { eventCb(Bytes(envelope), envelope.size(), 0); });
  const uint64_t baseline = Counted("baseline" + suffix, calls, [&] {
    bench::BareEventPath(Bytes(envelope), envelope.size(), callback);
  });
  if (library == 0 || library != baseline) {
    std::fprintf(stderr, "batch %d, %s: library and baseline delivered different reports\n", batch,
                 kindName);
    return false;
  }
  return true;
}

// Runs `send(i)` for i below kSendCalls, counted under `name`, after one
// warming call with index kSendCalls.
template <typename Send>
void CountedSends(const std::string& name, Send send) {
  send(kSendCalls);
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < kSendCalls; ++i) send(i);
  CALLGRIND_DUMP_STATS_AT(name.c_str());
}

// SendScanDataToSsc takes its vector by value: the copies are made before
// counting and moved in, so neither side counts the caller's copy.
std::vector<std::vector<ZyntarScanClient>> Copies(const std::vector<ZyntarScanClient>& clients) {
  return std::vector<std::vector<ZyntarScanClient>>(kSendCalls + 1, clients);
}

bool RunScanStart(bench::BenchConnection& connection, int count) {
  const std::vector<ZyntarScanClient> clients = bench::MixedScanClients(count);
  connection.SetCapture(true);
  SendScanDataToSsc(0, bench::kScanModeBalanced, clients);
  const std::string library = connection.LastRequest();
  // The baseline takes the library's packets: the floor is protobuf's work.
  const std::vector<std::string> packets = bench::PacketsOfScanStart(library);
  bench::BareScanStart(bench::kScanModeBalanced, clients, packets, connection);
  connection.SetCapture(false);
  if (packets.size() != clients.size() || connection.LastRequest() != library) {
    std::fprintf(stderr, "%d clients: baseline and library build different requests\n", count);
    return false;
  }
  const std::string suffix = "/scan/" + std::to_string(count);
  std::vector<std::vector<ZyntarScanClient>> pool = Copies(clients);
  CountedSends("send/library" + suffix, [&](int i) {
    SendScanDataToSsc(0, bench::kScanModeBalanced, std::move(pool[static_cast<size_t>(i)]));
  });
  pool = Copies(clients);
  CountedSends("send/baseline" + suffix, [&](int i) {
    bench::BareScanStart(bench::kScanModeBalanced, std::move(pool[static_cast<size_t>(i)]), packets,
                         connection);
  });
  return true;
}

bool RunHciCommand(bench::BenchConnection& connection) {
  const std::vector<uint8_t> command = bench::RawApcfCommand();
  connection.SetCapture(true);
  SendRequestToSsc(command.data(), command.size());
  const std::string library = connection.LastRequest();
  bench::BareHciSend(command.data(), command.size(), connection);
  connection.SetCapture(false);
  if (connection.LastRequest() != library) {
    std::fprintf(stderr, "HCI command: baseline and library build different requests\n");
    return false;
  }
  CountedSends("send/library/hci", [&](int) { SendRequestToSsc(command.data(), command.size()); });
  CountedSends("send/baseline/hci",
               [&](int) { bench::BareHciSend(command.data(), command.size(), connection); });
  return true;
}

}  // namespace

int main() {
  const struct {
    bench::CallbackKind kind;
    const char* name;
  } kinds[] = {{bench::CallbackKind::kFunctionPointer, "function"},
               {bench::CallbackKind::kCapturingLambda, "lambda"}};
  for (const auto& kind : kinds) {
    for (int batch : {1, 4, 16, 64}) {
      if (!RunCase(kind.kind, kind.name, batch)) return 1;
    }
  }
  bench::BenchConnection* connection = bench::OpenLibrary(bench::CallbackKind::kFunctionPointer);
  if (connection == nullptr) {
    std::fprintf(stderr, "the library made no connection\n");
    return 1;
  }
  for (int count : {1, 16, 64}) {
    if (!RunScanStart(*connection, count)) return 1;
  }
  return RunHciCommand(*connection) ? 0 : 1;
}
