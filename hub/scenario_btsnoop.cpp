// SPDX-License-Identifier: Apache-2.0
// A capture as a scenario: its advertising reports played once, at the
// capture's own pace, held whole or read as they are played.

#include <algorithm>
#include <deque>
#include <memory>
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
// fill telling the entries then in use. Taken as the capture is read: what
// waits is a command for its answer (or an answer for its command).
class AnswerMatcher final : public CaptureSink {
 public:
  // The commands matched go to the scenario's too (their offsets the
  // capture's timestamps until Finish) while there are at most `held`.
  AnswerMatcher(Scenario& scenario, size_t held) : scenario_(scenario), held_(held) {
    FilterCapacity unbounded;
    unbounded.filterIndexes = SIZE_MAX;
    unbounded.entriesPerFeature = SIZE_MAX;
    table_ = FilterSet(unbounded);
  }

  void Command(CapturedCommand&& command) override {
    if (!IsApcfCommand(command.command.data(), command.command.size())) return;
    commands_.push_back({command.timestampUs, std::move(command.command), command.frame});
    Match();
  }

  void Answer(CapturedAnswer&& answer) override {
    if (answer.opcode == kVendorCapabilitiesOpcode) {
      if (!scenario_.vendorCapabilities) {
        scenario_.vendorCapabilities = std::move(answer.returnParameters);
        capabilitiesFrame_ = answer.frame;
      }
      return;
    }
    if (answer.opcode != kApcfOpcode) return;
    answers_.push_back(std::move(answer));
    Match();
  }

  // The commands no answer came for, the tables' sizes from the
  // capabilities, and the offsets from the first report's `firstUs`.
  void Finish(uint64_t firstUs) {
    while (!commands_.empty()) {
      Take(std::move(commands_.front()));
      commands_.pop_front();
    }
    answers_.clear();
    const auto offset = [firstUs](uint64_t at) { return at > firstUs ? at - firstUs : 0; };
    uint64_t last = 0;
    for (TimedCommand& command : scenario_.commands) {
      last = std::max(last, offset(command.offsetUs));
      command.offsetUs = last;
    }
    lastOffsetUs_ = count_ == 0 ? 0 : offset(latestUs_);
    FillFromCapabilities();
  }

  size_t Count() const { return count_; }
  uint64_t LastOffsetUs() const { return lastOffsetUs_; }

 private:
  void Match() {
    while (!commands_.empty() && !answers_.empty()) {
      TimedCommand command = std::move(commands_.front());
      commands_.pop_front();
      Answered(command, answers_.front());
      answers_.pop_front();
      Take(std::move(command));
    }
  }

  void Answered(TimedCommand& command, const CapturedAnswer& answer) {
    command.frame = std::max(command.frame, answer.frame);
    const HciCommand decoded = DecodeHciCommand(command.command.data(), command.command.size());
    table_.Apply(decoded);
    const Bytes& r = answer.returnParameters;
    if (decoded.kind == HciCommandKind::kApcfReadFeatures && r.size() >= 4 && r[0] == 0) {
      scenario_.extendedFeatures = LoadLe16(r.data() + 2);
      return;
    }
    const bool tableAnswer = decoded.kind == HciCommandKind::kApcfAdd ||
                             decoded.kind == HciCommandKind::kApcfDelete ||
                             decoded.kind == HciCommandKind::kApcfClear;
    if (!tableAnswer || r.size() < 4 || r[0] != kApcfSuccess || r[1] != decoded.subCommand) {
      return;
    }
    const std::optional<size_t> slot = CapturedTableSlot(decoded.subCommand);
    if (!slot) return;
    CapturedTableSize& size = scenario_.capturedSizes[*slot];
    if (size.size == 0) size = {r[3] + InUse(table_, decoded.subCommand), answer.frame, false};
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
  FilterSet table_;
  std::deque<TimedCommand> commands_;   // Waiting for their answers.
  std::deque<CapturedAnswer> answers_;  // Waiting for their commands.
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

// A capture's APCF commands read again, each with the frame of its answer:
// one read of the packets finds the commands, another, as far behind or
// ahead as the answers are, the n-th APCF answer for the n-th command.
class CaptureCommands final : public CommandStream {
 public:
  CaptureCommands(const PacketSourceOpener& open, uint64_t firstReportUs)
      : commands_(open()), answers_(open()), first_(firstReportUs) {}

  bool Next(TimedCommand& command) override {
    while (commands_->Next(packet_)) {
      if (!IsSentCommand(packet_) || !IsApcfCommand(packet_.h4.data(), packet_.h4.size())) {
        continue;
      }
      const uint64_t at = packet_.timestampUs > first_ ? packet_.timestampUs - first_ : 0;
      last_ = std::max(last_, at);
      command.offsetUs = last_;
      command.command.swap(packet_.h4);
      command.frame = packet_.frame;
      while (answers_ != nullptr) {
        if (!answers_->Next(answer_)) {
          answers_.reset();  // No answer for this command, nor for those after it.
          break;
        }
        if (IsVendorCommandComplete(answer_) && LoadLe16(answer_.h4.data() + 4) == kApcfOpcode) {
          command.frame = std::max(command.frame, answer_.frame);
          break;
        }
      }
      return true;
    }
    return false;
  }

 private:
  std::unique_ptr<PacketSource> commands_;
  std::unique_ptr<PacketSource> answers_;
  uint64_t first_;
  uint64_t last_ = 0;
  CapturedPacket packet_;
  CapturedPacket answer_;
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
  return load;
}

}  // namespace

ScenarioLoad ScenarioFromBtsnoop(const uint8_t* data, size_t size) {
  CaptureContents capture = ParseBtsnoop(data, size);
  auto scenario = std::make_shared<Scenario>();
  AnswerMatcher matcher(*scenario, SIZE_MAX);
  // In any order: commands and answers pair by their order among their own.
  for (CapturedCommand& command : capture.commands) matcher.Command(std::move(command));
  for (CapturedAnswer& answer : capture.answers) matcher.Answer(std::move(answer));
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
