// SPDX-License-Identifier: Apache-2.0
#include "verify.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "apcf_judge.h"
#include "apcf_match.h"
#include "apcf_names.h"
#include "filter_conditions.h"
#include "hex_text.h"
#include "pdu_kind.h"
#include "scan_options.h"
#include "vendor_filters.h"

namespace scantool {

using ble::ApcfCondition;
using ble::ApcfKind;
using ble::Bytes;

SentFilters::SentFilters(const std::vector<ZyntarScanClient>& clients,
                         const std::vector<ApcfCondition>& vendor) {
  for (size_t i = 0; i < clients.size(); ++i) {
    std::optional<ApcfCondition> condition = ClientCondition(clients[i]);
    if (!condition) continue;
    ble::HciCommand add;
    add.kind = ble::HciCommandKind::kApcfAdd;
    add.subCommand = static_cast<uint8_t>(condition->kind);
    add.filterIndex = condition->filterIndex;
    add.condition = std::move(condition);
    Answered(add, 0, true, i);
  }
  for (const std::vector<uint8_t>& command : VendorFilterCommands(vendor, clients)) {
    Apply(command);
  }
}

SentFilters::Index& SentFilters::At(uint8_t index) {
  for (Index& held : indexes_) {
    if (held.index == index) return held;
  }
  indexes_.push_back({index, std::nullopt, {}, {}, {}});
  return indexes_.back();
}

const SentFilters::Index* SentFilters::Find(uint8_t index) const {
  for (const Index& held : indexes_) {
    if (held.index == index) return &held;
  }
  return nullptr;
}

ble::ApcfFilterParameters SentFilters::Index::Effective() const {
  return parameters ? *parameters : ble::ImpliedParameters(conditions);
}

void SentFilters::AddEntry(Index& index, const ble::ApcfCondition& condition, bool fromScanStart) {
  for (size_t at = 0; at < index.conditions.size(); ++at) {
    if (index.fromScanStart[at] == fromScanStart &&
        ble::SameEntry(index.conditions[at], condition)) {
      ++index.copies[at];
      return;
    }
  }
  index.conditions.push_back(condition);
  index.fromScanStart.push_back(fromScanStart);
  index.copies.push_back(1);
}

void SentFilters::EraseEntry(Index& index, size_t at) {
  const auto offset = static_cast<std::ptrdiff_t>(at);
  index.conditions.erase(index.conditions.begin() + offset);
  index.fromScanStart.erase(index.fromScanStart.begin() + offset);
  index.copies.erase(index.copies.begin() + offset);
}

void SentFilters::DropEmpty() {
  indexes_.erase(std::remove_if(indexes_.begin(), indexes_.end(),
                                [](const Index& index) {
                                  return !index.parameters && index.conditions.empty();
                                }),
                 indexes_.end());
}

std::string SentFilters::Apply(const std::vector<uint8_t>& rawCommand) {
  const Bytes command = ble::RawSendCommand(rawCommand.data(), rawCommand.size());
  const ble::HciCommand decoded = ble::DecodeHciCommand(command.data(), command.size());
  switch (decoded.kind) {
    case ble::HciCommandKind::kApcfAdd:
    case ble::HciCommandKind::kApcfEnable:
      Answered(decoded, 0);
      return {};
    case ble::HciCommandKind::kApcfDelete:
    case ble::HciCommandKind::kApcfClear:
      return "--verify follows APCF adds and enable only, not deletes or clears";
    default:
      return {};
  }
}

void SentFilters::Answered(const ble::HciCommand& command, uint8_t status, bool fromScanStart,
                           size_t startPosition) {
  if (status != 0) {
    if (refused_.size() < kMaxRefusedKept) {
      refused_.push_back({command, status});
    } else {
      ++refusedNotKept_;
    }
    return;
  }
  if (fromScanStart && (!startOpen_ || startPosition < startFilters_.size())) {
    // A new scan start: its filters replace the last one's entries.
    for (Index& index : indexes_) {
      for (size_t at = index.conditions.size(); at-- > 0;) {
        if (!index.fromScanStart[at]) continue;
        EraseEntry(index, at);
      }
    }
    DropEmpty();
    startFilters_.clear();
  }
  startOpen_ = fromScanStart;
  if (fromScanStart) {
    startFilters_.resize(startPosition + 1);
    startFilters_[startPosition] = command.condition;
  }
  switch (command.kind) {
    case ble::HciCommandKind::kApcfEnable:
      enabled_ = command.enable != 0;
      break;
    case ble::HciCommandKind::kApcfAdd:
      if (command.parameters) {
        At(command.filterIndex).parameters = command.parameters;
      } else if (command.condition) {
        AddEntry(At(command.filterIndex), *command.condition, fromScanStart);
      }
      break;
    case ble::HciCommandKind::kApcfDelete:
      for (Index& index : indexes_) {
        if (index.index != command.filterIndex) continue;
        if (!command.condition) {
          // The index goes, with its entries.
          index.parameters.reset();
          index.conditions.clear();
          index.fromScanStart.clear();
          index.copies.clear();
          continue;
        }
        for (size_t at = 0; at < index.conditions.size(); ++at) {
          if (!ble::SameEntry(index.conditions[at], *command.condition)) continue;
          // One of its copies goes: another added alike still holds.
          if (--index.copies[at] == 0) EraseEntry(index, at);
          break;
        }
      }
      break;
    case ble::HciCommandKind::kApcfClear:
      if (command.subCommand == static_cast<uint8_t>(ble::ApcfSubCommand::kFilterParameters)) {
        indexes_.clear();  // Every index, with every entry.
        break;
      }
      for (Index& index : indexes_) {
        if (!command.allIndexes && index.index != command.filterIndex) continue;
        for (size_t at = index.conditions.size(); at-- > 0;) {
          if (static_cast<uint8_t>(index.conditions[at].kind) != command.subCommand) continue;
          EraseEntry(index, at);
        }
      }
      break;
    default:
      break;
  }
  DropEmpty();
}

std::string RefusedText(const SentFilters::Refused& refused) {
  const ble::HciCommand& c = refused.command;
  const ble::ApcfSubCommandName* name =
      c.hasSubCommand ? ble::FindApcfSubCommand(c.subCommand) : nullptr;
  const ble::ApcfActionName* action = c.hasAction ? ble::FindApcfAction(c.action) : nullptr;
  char status[16];
  std::snprintf(status, sizeof(status), "0x%02x", refused.status);
  std::string text = name != nullptr ? name->title : "APCF command";
  if (name == nullptr && c.hasSubCommand) {
    char sub[24];
    std::snprintf(sub, sizeof(sub), "APCF sub-command 0x%02x", c.subCommand);
    text = sub;
  }
  if (action != nullptr) text += std::string(" ") + action->key;
  if (c.hasAction && !c.allIndexes) text += " for filter index " + std::to_string(c.filterIndex);
  return text + " (status " + status + ")";
}

void FilterRecord::Answered(const ble::HciCommand& command, uint8_t status, bool fromScanStart,
                            size_t startPosition) {
  std::lock_guard<std::mutex> lock(mutex_);
  table_.Answered(command, status, fromScanStart, startPosition);
  ++version_;
  if (status == 0) return;
  Refusals& mine = refusedBy_[std::this_thread::get_id()];
  ++mine.count;
  mine.last = {command, status};
}

uint64_t FilterRecord::RefusalsOfThisThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = refusedBy_.find(std::this_thread::get_id());
  return found == refusedBy_.end() ? 0 : found->second.count;
}

SentFilters::Refused FilterRecord::LastRefusedOfThisThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = refusedBy_.find(std::this_thread::get_id());
  return found == refusedBy_.end() ? SentFilters::Refused{} : found->second.last;
}

uint64_t FilterRecord::Version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}

SentFilters FilterRecord::Table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}

namespace {

uint64_t AdvertiserKey(const ble::AdvReport& report) {
  return ble::AdvertiserKey(report.address, report.addressType);
}

bool EntryMatches(const ApcfCondition& condition, const ble::AdvReport& report,
                  const ble::AdvertisingData& ad, const ble::AdvertisingData* other) {
  if (ble::ComparedWithAddress(condition.kind)) {
    return ble::AddressMatches(condition, report.address, report.addressType);
  }
  return ble::ConditionMatches(condition, ad) ||
         (other != nullptr && ble::ConditionMatches(condition, *other));
}

// "manufacturer data", "broadcaster address", ...: the feature's name.
std::string KindName(ApcfKind kind) { return ble::FeatureNames(ble::FeatureBit(kind)); }

std::string Hex(const Bytes& bytes) { return bytes.empty() ? "(none)" : ble::ToHex(bytes); }

// How the feature's row reads its pattern; kNone for a kind without a row.
ble::ApcfPatternForm FormOf(const ApcfCondition& c) {
  const ble::ApcfFeature* row = ble::FindApcfPatternFeature(c.kind);
  return row != nullptr ? row->form : ble::ApcfPatternForm::kNone;
}

std::string DescribeCondition(const ApcfCondition& c) {
  std::string text = KindName(c.kind);
  if (FormOf(c) == ble::ApcfPatternForm::kAddress) {
    std::array<uint8_t, 6> address{};
    std::copy(c.pattern.begin(), c.pattern.end(), address.begin());
    static const char* const kTypes[] = {"public", "random", "either type"};
    return text + " " + ble::FormatAddress(address) + " (" + kTypes[c.addressType % 3] + ")";
  }
  if (FormOf(c) == ble::ApcfPatternForm::kText) {
    return text + " \"" + Printable(std::string(c.pattern.begin(), c.pattern.end())) + "\"";
  }
  return text + " " + Hex(c.pattern) + " mask " + Hex(c.mask);
}

// Why `c` fails the report: the nearest piece of the PDUs compared with it,
// and its first byte that fails.
std::string DescribeFailure(const ApcfCondition& c, const ble::AdvReport& report,
                            const ble::AdvertisingData& ad, const ble::AdvertisingData* other) {
  if (ble::ComparedWithAddress(c.kind)) {
    return "the report is from " + ble::FormatAddress(report.address) + " (" +
           ble::AddressTypeName(report.addressType) + ")";
  }
  std::vector<ble::Comparison> compared = ble::CompareCondition(c, ad);
  if (other != nullptr) {
    for (ble::Comparison& more : ble::CompareCondition(c, *other)) {
      compared.push_back(std::move(more));
    }
  }
  if (compared.empty()) {
    return "no " + KindName(c.kind) +
           (other != nullptr ? " in the report or its advertiser's other PDU" : " in the report");
  }
  // The nearest: the one that agrees furthest into the pattern.
  const ble::Comparison& nearest = *std::max_element(
      compared.begin(), compared.end(),
      [](const ble::Comparison& a, const ble::Comparison& b) { return a.at < b.at; });
  std::string text = std::string(ble::ComparedFieldName(nearest.field)) + " ";
  text += FormOf(c) == ble::ApcfPatternForm::kText
              ? "\"" + Printable(std::string(nearest.content.begin(), nearest.content.end())) + "\""
              : Hex(nearest.content);
  char detail[96];
  if (nearest.outcome == ble::CompareOutcome::kDiffers) {
    // A feature sent without a mask compares every byte.
    const ble::ApcfFeature* row = ble::FindApcfPatternFeature(c.kind);
    const uint8_t mask = row != nullptr && row->masked ? c.mask[nearest.at] : 0xFF;
    std::snprintf(detail, sizeof(detail), ": byte %zu is %02x, the filter wants %02x (mask %02x)",
                  nearest.at, nearest.content[nearest.at], c.pattern[nearest.at], mask);
  } else {
    std::snprintf(detail, sizeof(detail), ": ends at byte %zu of the pattern's %zu", nearest.at,
                  c.pattern.size());
  }
  return text + detail;
}

ble::ApcfFilterParameters ParametersOf(const SentFilters::Index& index) {
  return index.Effective();
}

// Why an index whose entries all match did not pass the report: its
// delivery, its thresholds (an on-found device not yet found needs the high
// one), or service data that did not change; empty when none of them.
std::string DeliveryFailure(const ble::ApcfFilterParameters& p, int8_t rssi) {
  char text[96];
  if (p.delivery == ble::ApcfDelivery::kBatched) return " delivers in batches only";
  const bool onFound = p.delivery == ble::ApcfDelivery::kOnFound;
  if (onFound && rssi < p.rssiLow) {
    std::snprintf(text, sizeof(text), ": RSSI %d dBm is below its threshold %d dBm", rssi,
                  p.rssiLow);
    return text;
  }
  if (rssi < p.rssiHigh) {
    std::snprintf(text, sizeof(text), ": RSSI %d dBm is below its threshold %d dBm%s", rssi,
                  p.rssiHigh, onFound ? " (the device is not found yet)" : "");
    return text;
  }
  if ((p.features & ble::kFeatureServiceDataChange) != 0) {
    return ": the device's service data did not change";
  }
  return {};
}

}  // namespace

void ReportVerifier::UseFilters(SentFilters filters) { filters_ = std::move(filters); }

bool ReportVerifier::Explained(const Heard& heard, const ble::AdvertisingData* other,
                               bool remember) {
  if (!filters_.Enabled() || filters_.Indexes().empty()) return true;
  if (remember) ++judgements_;
  const ble::FilteredReport report{heard.ad, &heard.report.address, heard.report.addressType,
                                   heard.report.rssi, other};
  bool passed = false;
  // Every index judges it, as each remembers what it saw of the device.
  for (const SentFilters::Index& index : filters_.Indexes()) {
    const ble::ApcfFilterParameters p = index.Effective();
    ble::DeviceMemory* memory = nullptr;
    ble::DeviceMemory probe;
    if (ble::ReadsDeviceMemory(p)) {
      const uint64_t device = AdvertiserKey(heard.report);
      if (remembered_ != nullptr) {
        // What the source's index held: new to it when it tells nothing.
        for (const ble::IndexMemory& held : *remembered_) {
          if (held.index == index.index) probe = held.memory;
        }
        memory = &probe;
      } else if (remember) {
        memory = &memories_.Of(index.index, device, judgements_);
      } else {
        // A look that leaves the memory as it is.
        if (const ble::DeviceMemory* held = memories_.Find(index.index, device)) probe = *held;
        memory = &probe;
      }
    }
    if (ble::JudgeIndex(p, index.conditions, report, memory) != ble::IndexVerdict::kFails) {
      passed = true;
      if (!remember) return true;
    }
  }
  return passed;
}

void ReportVerifier::Report(const Heard& heard, const ble::AdvertisingData* other) {
  ++unexplained_;
  // The nearest index: the fewest of its selected entries failing.
  const SentFilters::Index* nearest = nullptr;
  size_t fewest = SIZE_MAX;
  const ApcfCondition* failing = nullptr;
  for (const SentFilters::Index& index : filters_.Indexes()) {
    const ble::ApcfFilterParameters p = ParametersOf(index);
    size_t fails = 0;
    const ApcfCondition* first = nullptr;
    for (const ApcfCondition& c : index.conditions) {
      if ((p.features & ble::FeatureBit(c.kind)) == 0) continue;
      if (EntryMatches(c, heard.report, heard.ad, other)) continue;
      ++fails;
      if (first == nullptr) first = &c;
    }
    if (fails < fewest) {
      fewest = fails;
      nearest = &index;
      failing = first;
    }
  }
  std::string where = heard.frame != 0 ? "frame " + std::to_string(heard.frame) : "";
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.6fs", static_cast<double>(heard.atUs) / 1e6);
  if (where.empty()) where = seconds;
  std::string why;
  if (nearest != nullptr) {
    const ble::ApcfFilterParameters p = ParametersOf(*nearest);
    why = "nearest filter index " + std::to_string(nearest->index);
    const std::string delivery = DeliveryFailure(p, heard.report.rssi);
    if (failing != nullptr) {
      why += " (" + DescribeCondition(*failing) +
             "): " + DescribeFailure(*failing, heard.report, heard.ad, other);
    } else if (!delivery.empty()) {
      why += delivery;
    } else {
      why += ": its features do not combine to a match (" + ble::FeatureNames(p.features) + ")";
    }
  }
  Say("verify: %s %s %s not explained by the filters sent: %s\n", where.c_str(),
      ble::FormatAddress(heard.report.address).c_str(), ble::PduKindName(heard.report).c_str(),
      why.c_str());
}

void ReportVerifier::Judge(const Heard& heard, const ble::AdvertisingData* other) {
  if (!Explained(heard, other, true)) Report(heard, other);
}

ReportVerifier::Advertiser& ReportVerifier::AdvertiserOf(const Heard& heard) {
  const uint64_t key = AdvertiserKey(heard.report);
  auto found = advertisers_.find(key);
  if (found != advertisers_.end()) {
    recency_.splice(recency_.end(), recency_, found->second.recency);
    return found->second;
  }
  if (advertisers_.size() >= kVerifyMaxAdvertisers) {
    // Forget the advertiser heard least recently, judging its waiting PDU alone.
    const auto oldest = advertisers_.find(recency_.front());
    if (oldest->second.waiting) Judge(*oldest->second.waiting, nullptr);
    advertisers_.erase(oldest);
    recency_.pop_front();
  }
  Advertiser& advertiser = advertisers_[key];
  advertiser.recency = recency_.insert(recency_.end(), key);
  return advertiser;
}

void ReportVerifier::EndWaits(uint64_t nowUs) {
  while (!waits_.empty()) {
    const auto [key, sequence] = waits_.front();
    const auto found = advertisers_.find(key);
    const bool current = found != advertisers_.end() && found->second.waiting &&
                         found->second.waitingSequence == sequence;
    if (current) {
      Advertiser& advertiser = found->second;
      const bool over = nowUs - advertiser.waiting->atUs > kVerifyResponseWaitUs ||
                        waits_.size() > kVerifyMaxAdvertisers;
      if (!over) return;
      Judge(*advertiser.waiting, nullptr);
      advertiser.waiting.reset();
    }
    waits_.pop_front();
  }
}

void ReportVerifier::Take(Heard heard) {
  ++checked_;
  EndWaits(heard.atUs);
  if (!filters_.Enabled() || filters_.Indexes().empty()) return;
  const ble::PduKind kind = ble::DecodePduKind(heard.report);
  Advertiser& advertiser = AdvertiserOf(heard);
  if (kind.scanResponse) {
    if (advertiser.waiting) {
      Judge(*advertiser.waiting, &heard.ad);
      advertiser.waiting.reset();
    }
    // The PDU it answers came just before it and was not answered yet;
    // otherwise the one it answers was not delivered.
    const bool answers = advertiser.lastAdvertising && !advertiser.answered &&
                         heard.atUs - advertiser.lastAdvertising->atUs <= kVerifyResponseWaitUs;
    Judge(heard, answers ? &advertiser.lastAdvertising->ad : nullptr);
    advertiser.answered = true;
    return;
  }
  if (advertiser.waiting) {
    Judge(*advertiser.waiting, nullptr);  // It did not answer the scan.
    advertiser.waiting.reset();
  }
  if (kind.scannable && !Explained(heard, nullptr, false)) {
    advertiser.waiting = heard;
    advertiser.waitingSequence = nextSequence_++;
    waits_.emplace_back(AdvertiserKey(heard.report), advertiser.waitingSequence);
  } else {
    Judge(heard, nullptr);
  }
  advertiser.lastAdvertising = std::move(heard);
  advertiser.answered = false;
}

void ReportVerifier::Check(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame,
                           const ToldJudgement* told) {
  for (const ble::AdvReport& report : ble::ParseReportEvent(bytes.data(), bytes.size())) {
    ble::ParseAdvertisingDataInto(report.data.data(), report.data.size(), ad_);
    CheckReport(report, ad_, seconds, frame, told);
  }
}

void ReportVerifier::CheckReport(const ble::AdvReport& report, const ble::AdvertisingData& ad,
                                 double seconds, uint64_t frame, const ToldJudgement* told) {
  Heard heard;
  heard.report = report;
  heard.ad = ad;
  heard.atUs = static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
  heard.frame = frame;
  if (told == nullptr) {
    Take(std::move(heard));
    return;
  }
  // The source's judgement: at once, with the PDU it was judged with.
  ++checked_;
  if (!filters_.Enabled() || filters_.Indexes().empty()) return;
  remembered_ = told->remembered;
  if (told->otherData == nullptr) {
    Judge(heard, nullptr);
  } else {
    ble::ParseAdvertisingDataInto(told->otherData->data(), told->otherData->size(), other_);
    Judge(heard, &other_);
  }
  remembered_ = nullptr;
}

void ReportVerifier::Finish() {
  // In the order they came.
  for (const auto& [key, sequence] : waits_) {
    const auto found = advertisers_.find(key);
    if (found == advertisers_.end() || !found->second.waiting ||
        found->second.waitingSequence != sequence) {
      continue;
    }
    Judge(*found->second.waiting, nullptr);
    found->second.waiting.reset();
  }
  waits_.clear();
  findingsCut_ = false;  // The tally line is always kept.
  for (const SentFilters::Refused& refused : filters_.RefusedCommands()) {
    Say("verify: the controller refused %s: not judged as in force\n",
        RefusedText(refused).c_str());
  }
  if (filters_.RefusedNotKept() != 0) {
    Say("verify: and %" PRIu64 " more commands refused\n", filters_.RefusedNotKept());
  }
  if (unexplained_ == 0) {
    Say("verify: every one of %" PRIu64 " reports explained by the filters sent\n", checked_);
  } else {
    Say("verify: %" PRIu64 " of %" PRIu64 " reports not explained by the filters sent\n",
        unexplained_, checked_);
  }
}

void ReportVerifier::Say(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (length < 0) return;
  std::fputs(line, out_);
  if (findingsCut_) return;
  if (findings_.size() + std::strlen(line) > kMaxFindings) {
    findings_ += "(more lines on standard error)\n";
    findingsCut_ = true;
    return;
  }
  findings_ += line;
}

}  // namespace scantool
