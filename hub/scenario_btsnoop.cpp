// SPDX-License-Identifier: Apache-2.0
// A capture as a scenario: its advertising reports played once, at the
// capture's own pace, held whole or read as they are played.

#include <algorithm>
#include <utility>

#include "apcf_command.h"
#include "btsnoop.h"
#include "bytes.h"
#include "filter_set.h"
#include "scenario.h"
#include "vendor_capabilities.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

// Entries of the table a sub-command answers for, in `table`.
size_t InUse(const FilterSet& table, uint8_t subCommand) {
  if (subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters)) {
    return table.IndexesInUse();
  }
  return table.EntriesOf(static_cast<ApcfKind>(subCommand));
}

// The controller answers commands in the order they were sent: the n-th
// APCF Command Complete answers the n-th APCF command. Each command takes
// effect at its answer's frame; the first successful answer of each table
// shows that table's size, the commands applied to a table too large to
// fill telling the entries then in use.
void TakeAnswers(const std::vector<CapturedAnswer>& answers, Scenario& scenario) {
  FilterCapacity unbounded;
  unbounded.filterIndexes = SIZE_MAX;
  unbounded.entriesPerFeature = SIZE_MAX;
  FilterSet table(unbounded);
  size_t next = 0;
  uint64_t capabilitiesFrame = 0;
  for (const CapturedAnswer& answer : answers) {
    if (answer.opcode == kVendorCapabilitiesOpcode) {
      if (!scenario.vendorCapabilities) {
        scenario.vendorCapabilities = answer.returnParameters;
        capabilitiesFrame = answer.frame;
      }
      continue;
    }
    if (answer.opcode != kApcfOpcode || next == scenario.commands.size()) continue;
    TimedCommand& command = scenario.commands[next++];
    command.frame = std::max(command.frame, answer.frame);
    const HciCommand decoded = DecodeHciCommand(command.command.data(), command.command.size());
    table.Apply(decoded);
    const Bytes& r = answer.returnParameters;
    if (decoded.kind == HciCommandKind::kApcfReadFeatures && r.size() >= 4 && r[0] == 0) {
      scenario.extendedFeatures = LoadLe16(r.data() + 2);
      continue;
    }
    const bool tableAnswer = decoded.kind == HciCommandKind::kApcfAdd ||
                             decoded.kind == HciCommandKind::kApcfDelete ||
                             decoded.kind == HciCommandKind::kApcfClear;
    if (!tableAnswer || r.size() < 4 || r[0] != kApcfSuccess || r[1] != decoded.subCommand) {
      continue;
    }
    CapturedTableSize& size = scenario.capturedSizes[decoded.subCommand & 0x0F];
    if (size.size == 0) size = {r[3] + InUse(table, decoded.subCommand), answer.frame, false};
  }
  if (!scenario.vendorCapabilities) return;
  const std::optional<VendorCapabilities> capabilities =
      ParseVendorCapabilities(*scenario.vendorCapabilities);
  if (!capabilities || capabilities->maxFilter == 0) return;
  // The tables no answer showed take the filter count the controller gives.
  for (const uint8_t sub : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x03}, uint8_t{0x04},
                            uint8_t{0x05}, uint8_t{0x06}, uint8_t{0x07}, uint8_t{0x09}}) {
    CapturedTableSize& size = scenario.capturedSizes[sub];
    if (size.size == 0) size = {capabilities->maxFilter, capabilitiesFrame, true};
  }
}

// Where the timeline starts in the capture's time, and the monotonic offset
// of each report from it: clocks in captures can step back.
class ReportClock {
 public:
  explicit ReportClock(uint64_t firstReportUs) : first_(firstReportUs), last_(firstReportUs) {}
  uint64_t OffsetOf(uint64_t timestampUs) {
    last_ = std::max(last_, timestampUs);
    return last_ - first_;
  }

 private:
  uint64_t first_;
  uint64_t last_;
};

// The reports of a capture's packets, split one to an event (a faulty event
// kept whole), read a packet at a time; at most `count` of them, the number
// the first pass found.
class CaptureReports final : public ReportStream {
 public:
  CaptureReports(std::unique_ptr<PacketSource> source, uint64_t firstReportUs, size_t count)
      : source_(std::move(source)), clock_(firstReportUs), left_(count) {}

  bool Next(TimedReport& report) override {
    while (next_ == split_.size()) {
      if (left_ == 0 || source_ == nullptr || !source_->Next(packet_)) return false;
      CapturedReportEventsInto(packet_.h4.data(), packet_.h4.size(), split_);
      next_ = 0;
      if (!split_.empty()) offsetUs_ = clock_.OffsetOf(packet_.timestampUs);
    }
    --left_;
    // Swapped, not copied: the report's old storage serves the next split.
    report.event.swap(split_[next_++]);
    report.offsetUs = offsetUs_;
    report.frame = packet_.frame;
    DecodeTimedReport(report, scratch_);
    return true;
  }

 private:
  std::unique_ptr<PacketSource> source_;
  ReportClock clock_;
  size_t left_;
  CapturedPacket packet_;
  std::vector<Bytes> split_;
  AdvReport scratch_;
  size_t next_ = 0;
  uint64_t offsetUs_ = 0;
};

// The scenario of a capture's first pass: `capture.reports` kept, or
// counted and left to `stream`.
ScenarioLoad FromCapture(std::string name, BtsnoopCapture& capture, PacketSourceOpener stream) {
  if (capture.reportCount == 0) {
    return {nullptr,
            capture.error.empty() ? "capture holds no advertising reports"
                                  : capture.error + "; no advertising report before it",
            {}};
  }
  auto scenario = std::make_shared<Scenario>();
  scenario->name = std::move(name);
  const uint64_t first = capture.firstReportUs;
  // Unix time, for traces of the replay; a capture stamped before 1970 keeps
  // its differences only.
  const auto unix = [](uint64_t stamp) {
    return stamp > kBtsnoopEpochOffsetUs ? stamp - kBtsnoopEpochOffsetUs : 0;
  };
  const uint64_t firstFrame = std::min(capture.firstTimestampUs, first);
  scenario->capture = CaptureTime{unix(firstFrame), unix(firstFrame) + (first - firstFrame)};
  if (stream) {
    auto streamed = std::make_shared<StreamedReports>();
    streamed->count = capture.reportCount;
    streamed->lengthUs = capture.lastReportUs - first;
    streamed->firstFrame = capture.firstReportFrame;
    streamed->open = [stream = std::move(stream), first, count = capture.reportCount] {
      return std::unique_ptr<ReportStream>(
          std::make_unique<CaptureReports>(stream(), first, count));
    };
    scenario->stream = std::move(streamed);
  }
  ReportClock clock(first);
  for (CapturedReport& report : capture.reports) {
    TimedReport timed =
        MakeTimedReport(clock.OffsetOf(report.timestampUs), std::move(report.event));
    timed.frame = report.frame;
    scenario->reports.push_back(std::move(timed));
  }
  uint64_t lastCommand = 0;
  for (CapturedCommand& command : capture.commands) {
    if (!IsApcfCommand(command.command.data(), command.command.size())) continue;
    const uint64_t at = command.timestampUs > first ? command.timestampUs - first : 0;
    lastCommand = std::max(lastCommand, at);
    scenario->commands.push_back({lastCommand, std::move(command.command), command.frame});
  }
  TakeAnswers(capture.answers, *scenario);
  ScenarioLoad load{scenario, {}, {}};
  if (!capture.error.empty()) {
    load.warning = capture.error + "; replaying the " + std::to_string(capture.reportCount) +
                   " reports before it";
  }
  return load;
}

}  // namespace

ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size) {
  BtsnoopCapture capture = ParseBtsnoop(data, size);
  return FromCapture("btsnoop", capture, nullptr);
}

ScenarioLoad ScenarioFromCaptureStream(std::string name, PacketSourceOpener open) {
  BtsnoopCapture capture;
  const std::unique_ptr<PacketSource> source = open();
  ReadCapture(*source, false, capture);
  return FromCapture(std::move(name), capture, std::move(open));
}

}  // namespace simhub
