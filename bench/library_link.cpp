// SPDX-License-Identifier: Apache-2.0
#include "library_link.h"

#include "bench_support.h"
#include "sensors_log.h"
#include "workload.h"

namespace bench {

ReportCallback MakeCallback(CallbackKind kind) {
  if (kind == CallbackKind::kCapturingLambda) return CapturingConsumer();
  return ReportCallback(ConsumeReport);
}

BenchConnection* OpenLibrary(CallbackKind kind) {
  static BenchConnection* connection = nullptr;
  static bool open = false;
  static CallbackKind installed = CallbackKind::kFunctionPointer;
  if (!open || installed != kind) {
    {
      DiscardedStderr quiet;  // Opening logs at level 4.
      OpenBleSsc(MakeCallback(kind));
    }
    sensors_log::set_level(sensors_log::ERROR);
    connection = LatestConnection();
    installed = kind;
    open = true;
  }
  return connection;
}

}  // namespace bench
