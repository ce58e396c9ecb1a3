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
// logs. Empty ones are not called.
struct HostObservers {
  // A scan start status (0: started) reached the library. On the event thread.
  std::function<void(uint32_t status)> scanStartStatus;
  // A one-shot timeline's last advertising event reached the library. On
  // the connection's hub thread, without its locks.
  std::function<void()> timelinePlayed;
  // A scan stop status reached the library: the hub sends no report after
  // it. On the event thread.
  std::function<void(uint32_t status)> scanStopStatus;
  // Where each report of the envelope about to be handed to the library
  // comes from, in the order the library delivers them (none for an answer
  // to a request): called on the event thread just before, so the report
  // callback can take them one by one. Valid until that delivery returns.
  std::function<void(const std::vector<simhub::ReportOrigin>& origins)> reportOrigins;
  // Each APCF command the hub applied to its filters, with its answer, in
  // the order applied, before any report judged under it is delivered. On
  // the thread that sent it, with the connection's lock held, or, for
  // those a poll applied or told behind them, on the event thread: it must
  // not call into the link.
  std::function<void(const simhub::AppliedCommand& command)> filterCommand;
  // The hub's timeline has reached a capture command of its own and waits
  // for it to be sent (--capture-filters): once per command, in the
  // capture's order, when every report before it has been delivered. On the
  // connection's hub thread, without its locks: it may send the command.
  std::function<void()> captureCommandAwaited;
  // A connection closed: what its hub's filters did with their reports,
  // and how many reports its leak fault delivered though they were dropped.
  // On the thread that closes it.
  std::function<void(const simhub::FilterTallies& tallies, uint64_t leaked)> hubClosed;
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

// What the connections' threads have seen since the last ConfigureHost.
struct HostStats {
  size_t peakQueued = 0;            // Most envelopes waiting for delivery at once.
  uint64_t callbackExceptions = 0;  // Envelopes whose event callback threw.
};
HostStats CurrentHostStats();

// Called by the connection's threads and its senders.
void NoteQueueDepth(size_t depth);
void NoteCallbackException();

// Adds `more` (one connection's) to `sum`: the tallies of every connection a
// scan opened.
void AddFilterTallies(simhub::FilterTallies& sum, const simhub::FilterTallies& more);

}  // namespace standin
