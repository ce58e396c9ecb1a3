// SPDX-License-Identifier: Apache-2.0
// A capture as a scenario: its advertising reports played once, at the
// capture's own pace, held whole or read as they are played.

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "answer_pairing.h"
#include "apcf_command.h"
#include "btsnoop.h"
#include "bytes.h"
#include "filter_set.h"
#include "scenario.h"
#include "vendor_capabilities.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

// Each APCF command paired with its answer (answer_pairing.h) takes effect
// at its answer's frame; the answers show the controller's profile, its
// tables' sizes and the filters set before the capture began
// (profile_inference.h). Taken as the capture is read: what waits is a
// command for its answer.
class AnswerMatcher final : public CaptureSink {
 public:
  // The commands matched go to the scenario's too (their offsets the
  // capture's timestamps until Finish) while there are at most `held`.
  AnswerMatcher(Scenario& scenario, size_t held)
      : scenario_(scenario),
        held_(held),
        pairing_([this](TimedCommand&& command, const CapturedAnswer* answer) {
          Resolved(std::move(command), answer);
        }) {}

  void Command(CapturedCommand&& command) override {
    if (!IsApcfCommand(command.command.data(), command.command.size())) return;
    pairing_.Command({command.timestampUs, std::move(command.command), command.frame});
  }

  void Answer(CapturedAnswer&& answer) override {
    if (answer.opcode == kVendorCapabilitiesOpcode) {
      if (!scenario_.vendorCapabilities) {
        scenario_.vendorCapabilities = std::move(answer.returnParameters);
        capabilitiesFrame_ = answer.frame;
      }
      return;
    }
    if (answer.opcode == kApcfOpcode) pairing_.Answer(answer);
  }

  // The commands no answer came for, the tables' sizes (from the
  // capabilities for those no answer showed), and the offsets from the
  // first report's `firstUs`.
  void Finish(uint64_t firstUs) {
    pairing_.Finish();
    scenario_.orphanAnswers = pairing_.Orphans();
    scenario_.firstOrphanFrame = pairing_.FirstOrphanFrame();
    const auto offset = [firstUs](uint64_t at) { return at > firstUs ? at - firstUs : 0; };
    uint64_t last = 0;
    for (TimedCommand& command : scenario_.commands) {
      last = std::max(last, offset(command.offsetUs));
      command.offsetUs = last;
    }
    lastOffsetUs_ = count_ == 0 ? 0 : offset(latestUs_);
    InferredController inferred = inference_.Result();
    for (const InferredSize& table : inferred.sizes) {
      // Per-index tables share one size: the largest shown.
      CapturedTableSize& size =
          scenario_.capturedSizes[TableSlot(table.table).value_or(kPoolTable)];
      if (table.size > size.size) size = {table.size, table.frame, false};
    }
    if (count_ != 0) scenario_.inferred = std::move(inferred);
    FillFromCapabilities();
  }

  size_t Count() const { return count_; }
  uint64_t LastOffsetUs() const { return lastOffsetUs_; }

 private:
  void Resolved(TimedCommand&& command, const CapturedAnswer* answer) {
    const HciCommand decoded = DecodeHciCommand(command.command.data(), command.command.size());
    if (answer == nullptr) {
      inference_.Unanswered(decoded);
    } else {
      inference_.Answered(decoded, answer->returnParameters, answer->frame, command.sentFrame);
      const Bytes& r = answer->returnParameters;
      if (decoded.kind == HciCommandKind::kApcfReadFeatures && r.size() >= 4 && r[0] == 0) {
        scenario_.extendedFeatures = LoadLe16(r.data() + 2);
      } else if (decoded.kind == HciCommandKind::kApcfReadFeatures && !r.empty() && r[0] != 0 &&
                 !scenario_.featuresAnswer) {
        scenario_.featuresAnswer = r;
      }
    }
    Take(std::move(command));
  }

  void Take(TimedCommand&& command) {
    ++count_;
    latestUs_ = std::max(latestUs_, command.offsetUs);
    if (count_ <= held_) {
      scenario_.commands.push_back(std::move(command));
    } else if (!scenario_.commands.empty()) {
      scenario_.commands.clear();
      scenario_.commands.shrink_to_fit();
    }
  }

  // The tables no answer showed take the filter count the controller gives.
  void FillFromCapabilities() {
    if (!scenario_.vendorCapabilities) return;
    const std::optional<VendorCapabilities> capabilities =
        ParseVendorCapabilities(*scenario_.vendorCapabilities);
    if (!capabilities || capabilities->maxFilter == 0) return;
    for (CapturedTableSize& size : scenario_.capturedSizes) {
      if (size.size == 0) size = {capabilities->maxFilter, capabilitiesFrame_, true};
    }
  }

  Scenario& scenario_;
  size_t held_;
  AnswerPairing pairing_;
  ProfileInference inference_;
  uint64_t capabilitiesFrame_ = 0;
  size_t count_ = 0;
  uint64_t latestUs_ = 0;
  uint64_t lastOffsetUs_ = 0;
};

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
  CaptureReports(std::unique_ptr<PacketSource> source, uint64_t firstReportUs, size_t count,
                 std::shared_ptr<StreamFault> fault)
      : source_(std::move(source)),
        clock_(firstReportUs),
        count_(count),
        left_(count),
        fault_(std::move(fault)) {}

  bool Next(TimedReport& report) override {
    if (left_ == 0) return false;
    // The packet is read again only once its last event is taken.
    while (!split_.Next(report.event)) {
      if (source_ == nullptr || !source_->Next(packet_)) return Ended();
      if (split_.Start(packet_.h4.data(), packet_.h4.size()) != 0) {
        offsetUs_ = clock_.OffsetOf(packet_.timestampUs);
      }
    }
    --left_;
    report.offsetUs = offsetUs_;
    report.frame = packet_.frame;
    DecodeTimedReport(report, scratch_);
    return true;
  }

 private:
  // The source ended before the reports the first pass counted: the file
  // changed since, which the play must not pass over as its end.
  bool Ended() {
    if (source_ != nullptr) {
      std::string fault = source_->Error();
      if (fault.empty()) {
        fault = "the capture ended after frame " + std::to_string(packet_.frame) +
                ", which the first read went past";
      }
      fault_->Note(fault + "; the replay stopped after " + std::to_string(count_ - left_) +
                   " of its " + std::to_string(count_) + " reports");
      source_.reset();
    }
    return false;
  }

  std::unique_ptr<PacketSource> source_;
  ReportClock clock_;
  size_t count_;
  size_t left_;
  std::shared_ptr<StreamFault> fault_;
  CapturedPacket packet_;
  CapturedReportSplitter split_;
  AdvReport scratch_;
  uint64_t offsetUs_ = 0;
};

// A capture's APCF commands read again, each with the frame of its answer,
// paired as the first pass paired them: the commands resolved wait here,
// as many as the pairing holds at most.
class CaptureCommands final : public CommandStream {
 public:
  CaptureCommands(const PacketSourceOpener& open, uint64_t firstReportUs)
      : packets_(open()),
        first_(firstReportUs),
        pairing_([this](TimedCommand&& command, const CapturedAnswer*) {
          ready_.push_back(std::move(command));
        }) {}

  bool Next(TimedCommand& command) override {
    while (ready_.empty()) {
      if (packets_ == nullptr) return false;
      if (!packets_->Next(packet_)) {
        packets_.reset();
        pairing_.Finish();
        continue;
      }
      if (IsSentCommand(packet_) && IsApcfCommand(packet_.h4.data(), packet_.h4.size())) {
        const uint64_t at = packet_.timestampUs > first_ ? packet_.timestampUs - first_ : 0;
        last_ = std::max(last_, at);
        pairing_.Command({last_, packet_.h4, packet_.frame});
      } else if (IsVendorCommandComplete(packet_) &&
                 LoadLe16(packet_.h4.data() + 4) == kApcfOpcode) {
        answer_.frame = packet_.frame;
        answer_.returnParameters.assign(packet_.h4.begin() + 6, packet_.h4.end());
        pairing_.Answer(answer_);
      }
    }
    command = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }

 private:
  std::unique_ptr<PacketSource> packets_;
  uint64_t first_;
  uint64_t last_ = 0;
  CapturedPacket packet_;
  CapturedAnswer answer_{};
  std::deque<TimedCommand> ready_;
  AnswerPairing pairing_;
};

// The scenario of a capture's first pass: `capture.reports` kept, or
// counted and left to `stream`.
ScenarioLoad FromCapture(std::string name, CaptureContents& capture, PacketSourceOpener stream,
                         const std::shared_ptr<Scenario>& scenario, AnswerMatcher& matcher) {
  if (capture.reportCount == 0) {
    return {nullptr,
            capture.error.empty() ? "capture holds no advertising reports"
                                  : capture.error + "; no advertising report before it",
            {}};
  }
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
    streamed->open = [stream, first, count = capture.reportCount, fault = scenario->streamFault] {
      return std::unique_ptr<ReportStream>(
          std::make_unique<CaptureReports>(stream(), first, count, fault));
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
  matcher.Finish(first);
  if (stream && matcher.Count() != 0) {
    auto commands = std::make_shared<StreamedCommands>();
    commands->count = matcher.Count();
    commands->lastOffsetUs = matcher.LastOffsetUs();
    commands->open = [stream = std::move(stream), first] {
      return std::unique_ptr<CommandStream>(std::make_unique<CaptureCommands>(stream, first));
    };
    scenario->commandStream = std::move(commands);
  }
  ScenarioLoad load{scenario, {}, {}};
  if (!capture.error.empty()) {
    load.warning = capture.error + "; replaying the " + std::to_string(capture.reportCount) +
                   " reports before it";
  }
  if (scenario->inferred && !scenario->inferred->warning.empty()) {
    if (!load.warning.empty()) load.warning += "; ";
    load.warning += scenario->inferred->warning;
  }
  return load;
}

}  // namespace

ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size) {
  CaptureContents capture = ParseBtsnoop(data, size);
  auto scenario = std::make_shared<Scenario>();
  AnswerMatcher matcher(*scenario, SIZE_MAX);
  // In frame order, as they were read: an answer pairs with a command sent before it.
  size_t next = 0;
  for (CapturedAnswer& answer : capture.answers) {
    while (next < capture.commands.size() && capture.commands[next].frame < answer.frame) {
      matcher.Command(std::move(capture.commands[next++]));
    }
    matcher.Answer(std::move(answer));
  }
  while (next < capture.commands.size()) matcher.Command(std::move(capture.commands[next++]));
  return FromCapture("btsnoop", capture, nullptr, scenario, matcher);
}

ScenarioLoad ScenarioFromCaptureStream(std::string name, PacketSourceOpener open) {
  CaptureContents capture;
  auto scenario = std::make_shared<Scenario>();
  AnswerMatcher matcher(*scenario, kMaxHeldCommands);
  const std::unique_ptr<PacketSource> source = open();
  ReadCapture(*source, false, capture, &matcher);
  return FromCapture(std::move(name), capture, std::move(open), scenario, matcher);
}

}  // namespace simhub
