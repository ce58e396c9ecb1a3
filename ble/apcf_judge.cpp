// SPDX-License-Identifier: Apache-2.0
#include "apcf_judge.h"

#include <algorithm>
#include <iterator>

#include "apcf_match.h"

namespace ble {

namespace {

// A data entry compared with the advertiser's other PDU; an address entry
// gains nothing from it.
bool OtherPduMatches(const ApcfCondition& condition, const FilteredReport& report) {
  const ApcfFeature* feature = FindApcfPatternFeature(condition.kind);
  return feature != nullptr && feature->comparedWithData && report.other != nullptr &&
         ConditionMatches(*feature, condition, *report.other);
}

bool OwnDataMatches(const ApcfCondition& condition, const FilteredReport& report) {
  const ApcfFeature* feature = FindApcfPatternFeature(condition.kind);
  if (feature == nullptr) return false;
  if (feature->comparedWithData) return ConditionMatches(*feature, condition, report.ad);
  return report.address != nullptr &&
         AddressMatches(condition, *report.address, report.addressType);
}

// An index's entries against one report. How the report's own data
// compared with each of the first 64 is kept, so that judging it again with
// the other PDU, or asking which part was its own, compares nothing twice.
class EntryMatches {
 public:
  EntryMatches(const std::vector<ApcfCondition>& conditions, const FilteredReport& report)
      : conditions_(conditions), report_(report) {}
  const std::vector<ApcfCondition>& Conditions() const { return conditions_; }
  const FilteredReport& Report() const { return report_; }
  bool Of(const ApcfCondition& condition, bool withOther) {
    return Own(condition) || (withOther && OtherPduMatches(condition, report_));
  }
  bool Own(const ApcfCondition& condition) {
    const auto at = static_cast<size_t>(&condition - conditions_.data());
    const uint64_t bit = at < 64 ? uint64_t{1} << at : 0;
    if ((known_ & bit) != 0) return (matched_ & bit) != 0;
    const bool matched = OwnDataMatches(condition, report_);
    known_ |= bit;
    if (matched) matched_ |= bit;
    return matched;
  }

 private:
  const std::vector<ApcfCondition>& conditions_;
  const FilteredReport& report_;
  uint64_t known_ = 0;
  uint64_t matched_ = 0;
};

// The service data a device's memory compares is the report's, followed by
// its advertiser's other PDU's when matched as one (null: none).
const std::vector<ServiceData>* OtherServiceData(const FilteredReport& report, bool withOther) {
  return withOther && report.other != nullptr ? &report.other->serviceData : nullptr;
}

bool SameServiceData(const std::vector<HeldServiceData>& held, const FilteredReport& report,
                     bool withOther) {
  const auto same = [](const ServiceData& x, const HeldServiceData& y) {
    return x.uuid == y.uuid && x.data == y.data;
  };
  const std::vector<ServiceData>& own = report.ad.serviceData;
  const std::vector<ServiceData>* other = OtherServiceData(report, withOther);
  if (held.size() != own.size() + (other != nullptr ? other->size() : 0)) return false;
  return std::equal(own.begin(), own.end(), held.begin(), same) &&
         (other == nullptr ||
          std::equal(other->begin(), other->end(),
                     held.begin() + static_cast<std::ptrdiff_t>(own.size()), same));
}

// Assigned in place: a device's next report reuses the storage of its last.
void KeepServiceData(std::vector<HeldServiceData>& held, const FilteredReport& report,
                     bool withOther) {
  const std::vector<ServiceData>& own = report.ad.serviceData;
  const std::vector<ServiceData>* other = OtherServiceData(report, withOther);
  held.resize(own.size() + (other != nullptr ? other->size() : 0));
  size_t i = 0;
  const auto keep = [&held, &i](const ServiceData& sd) {
    held[i].uuid.assign(sd.uuid.begin(), sd.uuid.end());
    held[i].data.assign(sd.data.begin(), sd.data.end());
    ++i;
  };
  std::for_each(own.begin(), own.end(), keep);
  if (other != nullptr) std::for_each(other->begin(), other->end(), keep);
}

// Whether the index passes the report; what on-found delivery would
// remember goes to `found` (the memory itself is left as it is).
bool IndexPasses(const ApcfFilterParameters& p, EntryMatches& entries, const DeviceMemory* memory,
                 bool withOther, bool& found) {
  if (p.delivery == ApcfDelivery::kBatched) return false;
  const FilteredReport& report = entries.Report();
  bool andPart = SelectedFeaturesMatch(
      p, entries.Conditions(), [&](const ApcfCondition& c) { return entries.Of(c, withOther); });
  if ((p.features & kFeatureServiceDataChange) != 0 && memory != nullptr) {
    const bool changed = !memory->seen || !SameServiceData(memory->serviceData, report, withOther);
    andPart = andPart && changed;
  }
  if (!andPart) return false;
  if (p.delivery == ApcfDelivery::kOnFound && memory != nullptr) {
    found = memory->found ? report.rssi >= p.rssiLow : report.rssi >= p.rssiHigh;
    return found;
  }
  return report.rssi >= p.rssiHigh;
}

}  // namespace

DeviceMemory& DeviceMemories::Of(uint8_t index, uint64_t device, uint64_t now) {
  const std::pair<uint8_t, uint64_t> key{index, device};
  auto found = kept_.find(key);
  if (found == kept_.end()) {
    if (kept_.size() >= bound_) {
      kept_.erase(std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a.second.judged < b.second.judged;
      }));
    }
    found = kept_.emplace(key, Kept{}).first;
  }
  found->second.judged = now;
  return found->second.memory;
}

const DeviceMemory* DeviceMemories::Find(uint8_t index, uint64_t device) const {
  const auto found = kept_.find({index, device});
  return found != kept_.end() ? &found->second.memory : nullptr;
}

void DeviceMemories::ForgetIndex(uint8_t index) {
  kept_.erase(kept_.lower_bound({index, 0}), kept_.upper_bound({index, UINT64_MAX}));
}

bool ReadsDeviceMemory(const ApcfFilterParameters& p) {
  return p.delivery == ApcfDelivery::kOnFound || (p.features & kFeatureServiceDataChange) != 0;
}

IndexVerdict JudgeIndex(const ApcfFilterParameters& parameters,
                        const std::vector<ApcfCondition>& conditions, const FilteredReport& report,
                        DeviceMemory* memory) {
  // On its own data first; failing that, as one with the advertiser's other PDU.
  bool found = memory != nullptr && memory->found;
  bool withOther = false;
  EntryMatches entries(conditions, report);
  bool passed = IndexPasses(parameters, entries, memory, false, found);
  if (!passed && report.other != nullptr) {
    found = memory != nullptr && memory->found;
    withOther = IndexPasses(parameters, entries, memory, true, found);
    passed = withOther;
  }
  if (memory != nullptr) {
    if (parameters.delivery == ApcfDelivery::kOnFound) memory->found = found;
    KeepServiceData(memory->serviceData, report, withOther);
    memory->seen = true;
  }
  if (!passed) return IndexVerdict::kFails;
  if (!withOther) return IndexVerdict::kOwnData;
  // Both PDUs of the advertiser match a part: the match is theirs together.
  // (An address is the advertiser's in both, and tells nothing of a part.)
  const bool ownPart =
      std::any_of(conditions.begin(), conditions.end(), [&](const ApcfCondition& c) {
        return !ComparedWithAddress(c.kind) && (parameters.features & FeatureBit(c.kind)) != 0 &&
               entries.Own(c);
      });
  return ownPart ? IndexVerdict::kCombined : IndexVerdict::kOtherPdu;
}

}  // namespace ble
