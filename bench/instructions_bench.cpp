// SPDX-License-Identifier: Apache-2.0
// Instructions per report of the event path, library against the bare
// protobuf baseline, for each batch size and callback kind. Run it under
// `valgrind --tool=callgrind`: instruction counts stay the same whatever else
// the machine is doing, where a timed ratio moves by several per cent. Each
// side of each case is dumped under its own name ("library/lambda/16").
// Outside valgrind it only checks that both sides deliver the same reports.

#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "SscBleClient.h"
#include "library_link.h"
#include "workload.h"

namespace {

constexpr int kReportsPerCase = 4096;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Runs `calls` of one side, counted under `name`; returns the bytes consumed.
template <typename Call>
uint64_t Counted(const std::string& name, int calls, Call call) {
  call();  // Warm: the first call grows buffers the rest reuse.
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
  return 0;
}
