#pragma once

// Host-only settings of the stand-in: which scenario the simulated hub plays,
// how fast, the faults it injects and the link trace. Read when a
// lookup or a connection is created, so set them before OpenBleSsc. The
// library never sees this header.

#include <memory>

#include "link_trace.h"
#include "simulated_hub.h"

namespace simhub {

struct Faults {
  bool sensorAbsent = false;  // The lookup answers with no SUID.
  int lookupDelayMs = 0;      // The lookup answers this late.
  bool lookupNever = false;   // The lookup never answers.
  bool createFails = false;   // qsh_interface::create returns null.
  int throwingSends = 0;      // This many sends throw std::runtime_error (-1: all).
  bool reconnecting = false;  // is_reconnecting() answers true.
};

struct HostOptions {
  HubOptions hub;
  Faults faults;
  // Every request and event of each connection, or null. Opened by the
  // caller, so that a bad path is an error before any link exists and no
  // connection ever blocks on opening a file.
  std::shared_ptr<LinkTrace> trace;
};

// Thread-safe; applies to lookups and connections created afterwards.
void ConfigureHost(const HostOptions& options);
HostOptions CurrentHostOptions();

}  // namespace simhub
