// SPDX-License-Identifier: Apache-2.0
#pragma once

// A trace of the link: every request and event as a JSON line (direction,
// message id, the envelope's hex bytes, the message's name and its decoded
// fields, APCF commands decoded) and as a pcapng packet, and the HCI packets inside
// them (raw HCI commands, filter packets, advertising reports) as a btsnoop
// file. One clock reading per envelope stamps all three: the wall clock, or
// for a capture's replay the capture's own time.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "btsnoop.h"
#include "pcapng.h"

namespace standin {

struct TracePaths {
  std::string json;     // JSON lines of every request and event; empty: none.
  std::string btsnoop;  // btsnoop of the HCI packets inside them; empty: none.
  std::string pcapng;   // pcapng of every envelope; empty: none.
};

// Streams the caller opened (the tool opens all its outputs in one place),
// each beside its path for messages; null: none.
struct TraceStreams {
  TracePaths paths;
  std::FILE* json = nullptr;
  std::FILE* btsnoop = nullptr;
  std::FILE* pcapng = nullptr;
};

class LinkTrace {
 public:
  LinkTrace() = default;
  ~LinkTrace();
  LinkTrace(const LinkTrace&) = delete;
  LinkTrace& operator=(const LinkTrace&) = delete;

  // Any path may be empty. Opens all or none; returns "PATH: reason" for the
  // first that cannot be created, empty on success.
  std::string Open(const TracePaths& paths);
  // Open over streams already open, which the trace then owns (all of
  // them, whatever it returns).
  std::string Adopt(const TraceStreams& streams);
  bool Active() const { return json_ != nullptr || btsnoop_.IsOpen() || pcapng_.IsOpen(); }
  // "PATH: write failed: reason" for each file a write failed on (that file
  // is written no more); empty while every write succeeded. Thread-safe.
  std::vector<std::string> WriteErrors();

  // A replay's trace keeps the capture's time instead of the wall clock's:
  // a report at timeline offset T is stamped timelineStartUs + T (Unix
  // microseconds), and anything else at the latest report traced, or at
  // firstFrameUs before the first. Call before anything is traced.
  void UseCaptureTime(uint64_t firstFrameUs, uint64_t timelineStartUs);

  // Thread-safe. `envelope` is one encoded request or event envelope;
  // `reportTimelineUs`, for an advertising-results event, where each of its
  // reports lies on the timeline.
  // `timelineUs`, where a replay's timeline stands when it is sent.
  void Request(const std::string& envelope, const uint64_t* timelineUs = nullptr);
  void Event(const std::string& envelope, const std::vector<uint64_t>& reportTimelineUs = {});
  // HCI events the hub's controller answered commands with, which no
  // envelope carries (the Command Complete of each APCF command): btsnoop only.
  void ControllerEvents(const std::vector<ble::Bytes>& events);

 private:
  void Close();
  // Now, on the trace's clock; `timelineUs` moves a replay's clock there.
  uint64_t Stamp(const uint64_t* timelineUs = nullptr);
  // One line: the envelope's hex, and the message named with its payload decoded.
  void WriteJson(const char* direction, uint32_t msgId, const std::string& bytes, uint64_t timeUs,
                 const std::string& payload);
  void WritePcapng(const std::string& envelope, bool toHub, uint64_t timeUs);

  std::mutex mutex_;
  std::FILE* json_ = nullptr;
  uint64_t jsonWhole_ = 0;  // Bytes in whole lines.
  TracePaths paths_;
  std::string jsonError_;
  ble::BtsnoopWriter btsnoop_;
  ble::PcapngWriter pcapng_;
  bool pcapngFailed_ = false;
  bool captureTime_ = false;
  uint64_t timelineStartUs_ = 0;
  uint64_t captureNowUs_ = 0;  // The latest capture time stamped.
};

}  // namespace standin
