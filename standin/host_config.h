// SPDX-License-Identifier: Apache-2.0
#pragma once

// Host-only settings of the stand-in: which scenario the simulated hub plays,
// how fast, the faults it injects and the link trace. Read when a
// lookup or a connection is created, so set them before OpenBleSsc. The
// library never sees this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link_trace.h"
#include "simulated_hub.h"

namespace standin {

struct Faults {
  bool sensorAbsent = false;  // The lookup answers with no SUID.
  int lookupDelayMs = 0;      // The lookup answers this late.
  bool lookupNever = false;   // The lookup never answers.
  bool createFails = false;   // qsh_interface::create returns null.
  int throwingSends = 0;      // This many sends throw std::runtime_error (-1: all).
  bool reconnecting = false;  // is_reconnecting() answers true.
};

// What a tool learns of the link beyond the reports, which the library only
// logs. Called on a connection's event thread, once the library has handled
// the event concerned; empty ones are not called.
struct HostObservers {
  // A scan start status (0: started) reached the library.
  std::function<void(uint32_t status)> scanStartStatus;
  // A one-shot timeline's last advertising event reached the library.
  std::function<void()> timelinePlayed;
  // A scan stop status reached the library: the hub sends no report after it.
  std::function<void(uint32_t status)> scanStopStatus;
};

struct HostOptions {
  simhub::HubOptions hub;
  Faults faults;
  HostObservers observers;
  // Every request and event of each connection, or null. Opened by the
  // caller, so that a bad path is an error before any link exists and no
  // connection ever blocks on opening a file.
  std::shared_ptr<LinkTrace> trace;
};

// Thread-safe; applies to lookups and connections created afterwards, and
// sets the statistics below back to zero.
void ConfigureHost(const HostOptions& options);
HostOptions CurrentHostOptions();

// The filters a hub held as its connection closed: its table, as it decoded
// the commands it was sent, and its last scan start's filters in order.
struct HubFilters {
  simhub::FilterSet table;
  std::vector<std::optional<ble::ApcfCondition>> startFilters;
};

// What the connections' event threads have seen since the last ConfigureHost.
struct HostStats {
  size_t peakQueued = 0;            // Most envelopes waiting for delivery at once.
  uint64_t callbackExceptions = 0;  // Envelopes whose event callback threw.
  // What the hubs' filters did with their reports, summed over the
  // connections closed so far.
  simhub::FilterTallies filters;
  std::shared_ptr<const HubFilters> lastFilters;  // Of the last connection closed; null: none.
  // Reports the hubs' leak fault delivered though their filters dropped them.
  uint64_t leakedReports = 0;
};
HostStats CurrentHostStats();

// From inside the library's report callback: where the report being
// delivered (its bytes) comes from on the hub's timeline, valid until the
// callback returns; null elsewhere.
const simhub::ReportOrigin* DeliveringReportOrigin(const std::vector<uint8_t>& report);

// Called by the connection's event thread and its senders.
void NoteQueueDepth(size_t depth);
void NoteCallbackException();
// Called once by each connection as it closes.
void NoteFilterTallies(const simhub::FilterTallies& tallies, uint64_t leakedReports = 0);
void NoteHubFilters(HubFilters filters);

}  // namespace standin
