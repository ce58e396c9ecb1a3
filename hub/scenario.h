// SPDX-License-Identifier: Apache-2.0
#pragma once

// Scenarios: the advertisers the simulated hub hears, as a timeline of
// advertising reports. Sources: the built-in default, a JSON file, a btsnoop
// capture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ad_data.h"
#include "adv_report.h"
#include "btsnoop.h"
#include "controller_profile.h"
#include "profile_inference.h"

namespace simhub {

struct TimedReport {
  uint64_t offsetUs;                 // From the start of the scan, at speed 1.
  ble::Bytes event;                  // H4 LE Advertising Report event holding this report alone.
  ble::AdvertisingData ad;           // Parsed from the report, for filtering.
  std::array<uint8_t, 6> address{};  // The report's, as sent.
  uint8_t addressType = 0;
  int8_t rssi = 127;   // 127: not available.
  uint64_t frame = 0;  // A capture's record number (from 1); 0 when not replayed.
  // The PDU: a scan response, or an advertising PDU that takes scan requests.
  bool scanResponse = false;
  bool scannable = false;
};

// Where a replayed capture's timeline lies in the capture's own time.
struct CaptureTime {
  uint64_t firstFrameUs = 0;     // The capture's first record, Unix microseconds.
  uint64_t timelineStartUs = 0;  // The first report's, at timeline offset 0.
};

// An APCF command the capture's host sent, in H4 framing.
struct TimedCommand {
  uint64_t offsetUs;  // On the reports' timeline; commands before the first report at 0.
  ble::Bytes command;
  // The capture's record number where it takes effect: that of the
  // controller's Command Complete for it (the command's own when it has
  // none), its order among the reports.
  uint64_t frame = 0;
  uint64_t sentFrame = 0;  // The command's own record.
};

// A table size a capture's own controller showed: its first Command
// Complete for the table (free places after it plus the entries then in
// use), else its vendor capabilities' max_filter.
struct CapturedTableSize {
  size_t size = 0;  // Zero: the capture does not show it.
  uint64_t frame = 0;
  bool fromCapabilities = false;
};

// A capture's reports read as they are played, one at a time: a capture of
// any size takes the same memory.
class ReportStream {
 public:
  virtual ~ReportStream() = default;
  // The next report in timeline order; false after the last.
  virtual bool Next(TimedReport& report) = 0;
};

// A streamed report, once read, stays where it is until this many more
// have been read: what holds reports for a while (the advertiser pairing,
// the events waiting for delivery) holds fewer.
constexpr size_t kKeptStreamedReports = 4096;

// What a first pass over a capture found of its reports, and a fresh read
// of them from the first.
struct StreamedReports {
  std::function<std::unique_ptr<ReportStream>()> open;
  size_t count = 0;
  uint64_t lengthUs = 0;    // The last report's offset.
  uint64_t firstFrame = 0;  // The first report's record number.
};

// What stopped a streamed capture's play short of what its first pass
// found: the file was cut or changed while it was read. Set by the play's
// thread, read once the scan has ended; the first fault is kept.
class StreamFault {
 public:
  void Note(const std::string& fault);
  std::string Text() const;

 private:
  mutable std::mutex mutex_;
  std::string fault_;
};

// A capture's commands read again from the file, one at a time.
class CommandStream {
 public:
  virtual ~CommandStream() = default;
  // The next command in capture order; false after the last.
  virtual bool Next(TimedCommand& command) = 0;
};

// What a first pass found of a capture's commands, and a fresh read of them.
struct StreamedCommands {
  std::function<std::unique_ptr<CommandStream>()> open;
  size_t count = 0;
  uint64_t lastOffsetUs = 0;
};

// A streamed capture with at most this many commands also holds them in
// `commands`; one with more holds none.
constexpr size_t kMaxHeldCommands = 256;

struct Scenario {
  std::string name;
  // Sorted by offsetUs. Empty when the reports are streamed.
  std::vector<TimedReport> reports;
  // Set when the reports are read from a file as they are played.
  std::shared_ptr<const StreamedReports> stream;
  std::vector<TimedCommand> commands;  // Sorted by offsetUs; captures only.
  // Set when the commands are read from a file as they are played.
  std::shared_ptr<const StreamedCommands> commandStream;
  // Non-zero: the timeline repeats with this period. Zero: it plays once.
  uint64_t loopPeriodUs = 0;
  // The hub's filter table, when the scenario sets it; zero: the default.
  size_t filterIndexes = 0;
  size_t entriesPerFeature = 0;
  // A capture's: per table, by TableSlot (the pool, filter indices, then
  // the features); its controller's vendor capabilities and read extended
  // features answers (return parameters).
  std::array<CapturedTableSize, kApcfTables> capturedSizes{};
  std::optional<ble::Bytes> vendorCapabilities;
  std::optional<uint16_t> extendedFeatures;  // Also from a JSON scenario.
  // Set for a capture's replay.
  std::optional<CaptureTime> capture;
  // The controller profile the scenario names ("controller" key).
  std::optional<ControllerProfile> controller;
  // A capture's: the profile its controller's answers show, with the
  // filters set before it began. Tables by FilterSet::TableOf; the
  // captured sizes above hold the sizes (the pool's, or every index's, at 0).
  std::optional<InferredController> inferred;
  // A capture's read extended features answer when it was not a success: its
  // return parameters, answered as they are.
  std::optional<ble::Bytes> featuresAnswer;
  // A capture's answers no command fitted: how many, the first one's frame.
  size_t orphanAnswers = 0;
  uint64_t firstOrphanFrame = 0;
  // A streamed capture's: what cut its play short; empty while none has.
  std::shared_ptr<StreamFault> streamFault = std::make_shared<StreamFault>();
};

struct ScenarioLoad {
  std::shared_ptr<const Scenario> scenario;  // Null on error.
  std::string error;
  // Set when only part of the input was usable (a capture cut short): what
  // was wrong, where, and how much of it the scenario holds.
  std::string warning;
};

// JSON scenarios larger than this are refused before they are parsed.
// Captures have no limit: they are read as they are played.
constexpr size_t kMaxJsonScenarioBytes = size_t{8} << 20;

// One simulated advertiser: its report repeats every intervalMs.
struct Advertiser {
  ble::AdvReport report;
  uint32_t intervalMs = 100;
};

// Makes `report` an extended report of what an extended advertiser sends:
// connectable undirected advertising in extended PDUs (not legacy ones),
// the data whole in one report, the primary channel on LE 1M and the
// secondary on LE 2M, advertising set `sid` (0..15), no TX power given.
void SetExtendedAdvertising(ble::AdvReport& report, uint8_t sid);

// One report at `offsetUs`, with its advertising data parsed for filtering.
TimedReport MakeTimedReport(uint64_t offsetUs, ble::Bytes event);
// The same in place: all but `timed`'s offset, event and frame from its
// event, its storage reused (a stream's reports allocate little once warm);
// `scratch` holds the parse.
void DecodeTimedReport(TimedReport& timed, ble::AdvReport& scratch);

// Lays advertisers out over periodMs (staggered, with a small deterministic
// RSSI jitter) as a looping scenario.
std::shared_ptr<const Scenario> BuildScenario(std::string name,
                                              const std::vector<Advertiser>& advertisers,
                                              uint32_t periodMs, bool loop);

// Empty when the advertiser's data fits the report that carries it (31 bytes
// legacy, 229 extended); otherwise why not.
std::string AdvertiserError(const Advertiser& advertiser);

// BuildScenario after checking every advertiser; the error names the first
// that fails as devices[i], as a JSON scenario's does.
ScenarioLoad BuildCheckedScenario(std::string name, const std::vector<Advertiser>& advertisers,
                                  uint32_t periodMs, bool loop);

// The advertisers of the default scenario, before they are laid out.
const std::vector<Advertiser>& DefaultAdvertisers();

// A heart-rate sensor (0x180D), an Eddystone beacon with service data, a
// thermometer with a shortened name, a UART bridge with a 128-bit service, a
// remote soliciting HID, an extended-advertising band with a 32-bit UUID, and
// noise that matches none of these. Loops every 2 s. Null when one of its
// advertisers fails the check of BuildCheckedScenario.
std::shared_ptr<const Scenario> DefaultScenario();
// The same, as loaded: with the check's error when an advertiser fails it.
const ScenarioLoad& DefaultScenarioLoad();

// Parses a JSON scenario (format in hub/scenarios/README.md). Never
// throws: every problem is an error message naming the offending field.
ScenarioLoad LoadScenarioJson(const std::string& text);

// The advertising reports of a btsnoop capture (named "btsnoop"), played once, offsets taken
// from the capture's timestamps, and the APCF commands of its host on the
// same timeline. A capture cut short plays the reports
// before the cut, with a warning.
// The whole capture is held.
ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size);

// The same for a capture read as it is played: `open` gives a fresh read of
// its packets from the first, called once for a first pass (the counts, the
// length, the commands) and again for each play.
using PacketSourceOpener = std::function<std::unique_ptr<ble::PacketSource>()>;
ScenarioLoad ScenarioFromCaptureStream(std::string name, PacketSourceOpener open);

// "default", a .json file, a btsnoop, pcap or pcapng capture (recognised by
// its magic). Only regular files are read, a JSON scenario within its size
// limit: a device or a FIFO is an error, never an endless read or a wait
// for a writer.
ScenarioLoad LoadScenario(const std::string& source);

// The offset of the last report, or the loop period when it loops.
uint64_t ScenarioLengthUs(const Scenario& scenario);

// The reports of one round of the timeline, held or streamed.
size_t ReportCount(const Scenario& scenario);
// The record number of the first report (0 when there is none).
uint64_t FirstReportFrame(const Scenario& scenario);
// The reports of one round in timeline order, a streamed capture read
// again. A held scenario's reports stay where they are; of a streamed one's,
// the last kKeptStreamedReports read, while the reader lives.
class ReportRing;
class ReportReader {
 public:
  explicit ReportReader(const Scenario& scenario);
  ~ReportReader();
  // Null after the last.
  const TimedReport* Next();

 private:
  const Scenario& scenario_;
  size_t index_ = 0;
  std::unique_ptr<ReportStream> stream_;
  std::unique_ptr<ReportRing> recent_;  // A streamed scenario's last reports read.
};

// The capture's commands, held or streamed: how many, the last one's
// offset (0 when there is none), and each in capture order.
size_t CommandCount(const Scenario& scenario);
uint64_t LastCommandOffsetUs(const Scenario& scenario);
class CommandReader {
 public:
  explicit CommandReader(const Scenario& scenario);
  // False after the last.
  bool Next(TimedCommand& command);

 private:
  const Scenario& scenario_;
  size_t index_ = 0;
  std::unique_ptr<CommandStream> stream_;
};

// Calls `visit` with each report of a ReportReader, which ends with the call.
void ForEachReport(const Scenario& scenario, const std::function<void(const TimedReport&)>& visit);

}  // namespace simhub
