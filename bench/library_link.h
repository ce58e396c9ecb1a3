// SPDX-License-Identifier: Apache-2.0
#pragma once

// The library's link, opened through the bench platform for the benchmark
// programs, with the kind of report callback a case asks for.

#include "SscBleClient.h"
#include "bench_platform.h"

namespace bench {

enum class CallbackKind {
  kFunctionPointer,  // ConsumeReport itself.
  kCapturingLambda,  // CapturingConsumer(): allocates once, when installed.
};

ReportCallback MakeCallback(CallbackKind kind);

// Opens the link with a `kind` callback unless one is open already; the
// previous connection is deleted then. Null if the library made none.
BenchConnection* OpenLibrary(CallbackKind kind);

}  // namespace bench
