// SPDX-License-Identifier: Apache-2.0
#include "verify.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "apcf_match.h"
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
  for (const ZyntarScanClient& client : clients) {
    std::optional<ApcfCondition> condition = ClientCondition(client);
    if (condition) At(condition->filterIndex).conditions.push_back(std::move(*condition));
  }
  for (const std::vector<uint8_t>& command : VendorFilterCommands(vendor, clients)) {
    Apply(command);
  }
}

SentFilters::Index& SentFilters::At(uint8_t index) {
  for (Index& held : indexes_) {
    if (held.index == index) return held;
  }
  indexes_.push_back({index, std::nullopt, {}});
  return indexes_.back();
}

std::string SentFilters::Apply(const std::vector<uint8_t>& rawCommand) {
  const Bytes command = ble::RawSendCommand(rawCommand.data(), rawCommand.size());
  const ble::HciCommand decoded = ble::DecodeHciCommand(command.data(), command.size());
  switch (decoded.kind) {
    case ble::HciCommandKind::kApcfAdd:
      if (decoded.parameters) {
        At(decoded.filterIndex).parameters = decoded.parameters;
      } else {
        At(decoded.filterIndex).conditions.push_back(*decoded.condition);
      }
      return {};
    case ble::HciCommandKind::kApcfEnable:
      enabled_ = decoded.enable != 0;
      return {};
    case ble::HciCommandKind::kApcfDelete:
    case ble::HciCommandKind::kApcfClear:
      return "--verify follows APCF adds and enable only, not deletes or clears";
    default:
      return {};
  }
}

namespace {

uint64_t AdvertiserKey(const ble::AdvReport& report) {
  uint64_t key = report.addressType & 0x01;
  for (const uint8_t byte : report.address) key = (key << 8) | byte;
  return key;
}

bool EntryMatches(const ApcfCondition& condition, const ble::AdvReport& report,
                  const ble::AdvertisingData& ad, const ble::AdvertisingData* other) {
  if (condition.kind == ApcfKind::kBroadcasterAddress) {
    return ble::AddressMatches(condition, report.address, report.addressType);
  }
  return ble::ConditionMatches(condition, ad) ||
         (other != nullptr && ble::ConditionMatches(condition, *other));
}

// "manufacturer data", "broadcaster address", ...: the feature's name.
std::string KindName(ApcfKind kind) { return ble::FeatureNames(ble::FeatureBit(kind)); }

std::string Hex(const Bytes& bytes) { return bytes.empty() ? "(none)" : ble::ToHex(bytes); }

std::string DescribeCondition(const ApcfCondition& c) {
  std::string text = KindName(c.kind);
  if (c.kind == ApcfKind::kBroadcasterAddress) {
    std::array<uint8_t, 6> address{};
    std::copy(c.pattern.begin(), c.pattern.end(), address.begin());
    static const char* const kTypes[] = {"public", "random", "either type"};
    return text + " " + ble::FormatAddress(address) + " (" + kTypes[c.addressType % 3] + ")";
  }
  if (c.kind == ApcfKind::kLocalName) {
    return text + " \"" + Printable(std::string(c.pattern.begin(), c.pattern.end())) + "\"";
  }
  return text + " " + Hex(c.pattern) + " mask " + Hex(c.mask);
}

// Why `c` fails the report: the nearest piece of the PDUs compared with it,
// and its first byte that fails.
std::string DescribeFailure(const ApcfCondition& c, const ble::AdvReport& report,
                            const ble::AdvertisingData& ad, const ble::AdvertisingData* other) {
  if (c.kind == ApcfKind::kBroadcasterAddress) {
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
  text += c.kind == ApcfKind::kLocalName
              ? "\"" + Printable(std::string(nearest.content.begin(), nearest.content.end())) + "\""
              : Hex(nearest.content);
  char detail[96];
  if (nearest.outcome == ble::CompareOutcome::kDiffers) {
    const uint8_t mask = c.kind == ApcfKind::kLocalName ? 0xFF : c.mask[nearest.at];
    std::snprintf(detail, sizeof(detail), ": byte %zu is %02x, the filter wants %02x (mask %02x)",
                  nearest.at, nearest.content[nearest.at], c.pattern[nearest.at], mask);
  } else {
    std::snprintf(detail, sizeof(detail), ": ends at byte %zu of the pattern's %zu", nearest.at,
                  c.pattern.size());
  }
  return text + detail;
}

ble::ApcfFilterParameters ParametersOf(const SentFilters::Index& index) {
  return index.parameters ? *index.parameters : ble::ImpliedParameters(index.conditions);
}

// Whether the index's thresholds and delivery let the report through. On
// found, the lower threshold: whether the device was found is not followed.
bool DeliveryAllows(const ble::ApcfFilterParameters& p, int8_t rssi) {
  switch (p.delivery) {
    case ble::ApcfDelivery::kBatched:
      return false;
    case ble::ApcfDelivery::kOnFound:
      return rssi >= std::min(p.rssiHigh, p.rssiLow);
    case ble::ApcfDelivery::kImmediate:
      break;
  }
  return rssi >= p.rssiHigh;
}

}  // namespace

bool ReportVerifier::Explained(const Heard& heard, const ble::AdvertisingData* other) const {
  if (!filters_.Enabled() || filters_.Indexes().empty()) return true;
  for (const SentFilters::Index& index : filters_.Indexes()) {
    const ble::ApcfFilterParameters p = ParametersOf(index);
    if (!DeliveryAllows(p, heard.report.rssi)) continue;
    if (ble::SelectedFeaturesMatch(p, index.conditions, [&](const ApcfCondition& c) {
          return EntryMatches(c, heard.report, heard.ad, other);
        })) {
      return true;
    }
  }
  return false;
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
    if (failing != nullptr) {
      why += " (" + DescribeCondition(*failing) +
             "): " + DescribeFailure(*failing, heard.report, heard.ad, other);
    } else if (!DeliveryAllows(p, heard.report.rssi)) {
      char text[96];
      if (p.delivery == ble::ApcfDelivery::kBatched) {
        std::snprintf(text, sizeof(text), " delivers in batches only");
      } else {
        std::snprintf(text, sizeof(text), ": RSSI %d dBm is below its threshold %d dBm",
                      heard.report.rssi, std::min(p.rssiHigh, p.rssiLow));
      }
      why += text;
    } else {
      why += ": its features do not combine to a match (" + ble::FeatureNames(p.features) + ")";
    }
  }
  Say("verify: %s %s %s not explained by the filters sent: %s\n", where.c_str(),
      ble::FormatAddress(heard.report.address).c_str(), ble::PduKindName(heard.report).c_str(),
      why.c_str());
}

void ReportVerifier::Judge(const Heard& heard, const ble::AdvertisingData* other) {
  if (!Explained(heard, other)) Report(heard, other);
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
  if (kind.scannable && !Explained(heard, nullptr)) {
    advertiser.waiting = heard;
    advertiser.waitingSequence = nextSequence_++;
    waits_.emplace_back(AdvertiserKey(heard.report), advertiser.waitingSequence);
  } else {
    Judge(heard, nullptr);
  }
  advertiser.lastAdvertising = std::move(heard);
  advertiser.answered = false;
}

void ReportVerifier::Check(const std::vector<uint8_t>& bytes, double seconds, uint64_t frame) {
  const auto atUs = static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * 1e6));
  for (ble::AdvReport& report : ble::ParseReportEvent(bytes.data(), bytes.size())) {
    Heard heard;
    heard.ad = ble::ParseAdvertisingData(report.data.data(), report.data.size());
    heard.report = std::move(report);
    heard.atUs = atUs;
    heard.frame = frame;
    Take(std::move(heard));
  }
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
