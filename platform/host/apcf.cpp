#include "apcf.h"

#include <algorithm>

namespace simhub {

namespace {

constexpr size_t kHeaderSize = 7;  // 01 57 FD length sub-command action index.
constexpr uint8_t kActionAdd = 0x00;
constexpr uint8_t kActionDelete = 0x01;
constexpr uint8_t kActionClear = 0x02;

bool MaskedEqual(const uint8_t* value, const Bytes& pattern, const Bytes& mask) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (((value[i] ^ pattern[i]) & mask[i]) != 0) return false;
  }
  return true;
}

bool AnyUuidMatches(const std::vector<Bytes>& uuids, const ApcfCondition& condition) {
  return std::any_of(uuids.begin(), uuids.end(), [&condition](const Bytes& uuid) {
    return uuid.size() == condition.pattern.size() &&
           MaskedEqual(uuid.data(), condition.pattern, condition.mask);
  });
}

const std::vector<Bytes>& UuidList(const AdvertisingData& ad, bool solicited, size_t size) {
  if (size == 2) return solicited ? ad.solicited16 : ad.services16;
  if (size == 4) return solicited ? ad.solicited32 : ad.services32;
  return solicited ? ad.solicited128 : ad.services128;
}

bool NameMatches(const std::optional<std::string>& name, const Bytes& prefix) {
  return name && name->size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name->begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

bool ServiceDataMatches(const AdvertisingData& ad, const ApcfCondition& condition) {
  return std::any_of(ad.serviceData.begin(), ad.serviceData.end(),
                     [&condition](const ServiceData& sd) {
                       Bytes content = sd.uuid;
                       content.insert(content.end(), sd.data.begin(), sd.data.end());
                       return content.size() >= condition.pattern.size() &&
                              MaskedEqual(content.data(), condition.pattern, condition.mask);
                     });
}

// Splits parameters into a pattern and a mask of equal halves.
std::optional<ApcfCondition> Halves(ApcfKind kind, const uint8_t* params, size_t size) {
  if (size % 2 != 0) return std::nullopt;
  ApcfCondition condition;
  condition.kind = kind;
  condition.pattern.assign(params, params + size / 2);
  condition.mask.assign(params + size / 2, params + size);
  return condition;
}

}  // namespace

bool IsApcfCommand(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 4 && data[0] == 0x01 && data[1] == 0x57 && data[2] == 0xFD &&
         static_cast<size_t>(data[3]) + 4 == size;
}

namespace {

bool HasApcfOpcode(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 3 && data[0] == 0x01 && data[1] == 0x57 && data[2] == 0xFD;
}

// The condition of an add whose parameters start at `params`; nothing when
// they do not fit the sub-command's layout.
std::optional<ApcfCondition> AddedCondition(uint8_t subCommand, const uint8_t* params,
                                            size_t paramSize) {
  switch (subCommand) {
    case static_cast<uint8_t>(ApcfKind::kServiceUuid):
    case static_cast<uint8_t>(ApcfKind::kSolicitationUuid):
      if (paramSize != 4 && paramSize != 8 && paramSize != 32) return std::nullopt;
      return Halves(static_cast<ApcfKind>(subCommand), params, paramSize);
    case static_cast<uint8_t>(ApcfKind::kLocalName):
      return ApcfCondition{ApcfKind::kLocalName, 0, Bytes(params, params + paramSize),
                           Bytes(paramSize, 0xFF)};
    case static_cast<uint8_t>(ApcfKind::kServiceData):
      // The 16-bit UUID form (UUID, data, UUID mask, data mask) is itself a
      // pattern of UUID+data followed by its mask, so both forms split in halves.
      return Halves(ApcfKind::kServiceData, params, paramSize);
    default:
      return std::nullopt;
  }
}

bool IsModelledKind(uint8_t subCommand) {
  switch (subCommand) {
    case static_cast<uint8_t>(ApcfKind::kServiceUuid):
    case static_cast<uint8_t>(ApcfKind::kSolicitationUuid):
    case static_cast<uint8_t>(ApcfKind::kLocalName):
    case static_cast<uint8_t>(ApcfKind::kServiceData):
      return true;
    default:
      return false;
  }
}

}  // namespace

HciCommand DecodeHciCommand(const uint8_t* data, size_t size) {
  HciCommand command;
  if (!HasApcfOpcode(data, size)) return command;
  if (!IsApcfCommand(data, size)) {
    command.kind = HciCommandKind::kApcfMalformed;
    return command;
  }
  command.kind = HciCommandKind::kApcfOther;
  // Enable and the other short commands carry no action or index.
  if (size < kHeaderSize) return command;
  command.subCommand = data[4];
  command.filterIndex = data[6];
  switch (data[5]) {
    case kActionAdd:
      if (!IsModelledKind(command.subCommand)) return command;
      command.condition =
          AddedCondition(command.subCommand, data + kHeaderSize, size - kHeaderSize);
      if (!command.condition) {
        command.kind = HciCommandKind::kApcfMalformed;
        return command;
      }
      command.condition->filterIndex = command.filterIndex;
      command.kind = HciCommandKind::kApcfAdd;
      return command;
    case kActionDelete:
      command.kind = HciCommandKind::kApcfDelete;
      return command;
    case kActionClear:
      command.kind = HciCommandKind::kApcfClear;
      return command;
    default:
      return command;
  }
}

std::optional<ApcfCondition> ParseApcfCommand(const uint8_t* data, size_t size) {
  return DecodeHciCommand(data, size).condition;
}

bool ConditionMatches(const ApcfCondition& condition, const AdvertisingData& ad) {
  switch (condition.kind) {
    case ApcfKind::kServiceUuid:
    case ApcfKind::kSolicitationUuid:
      return AnyUuidMatches(
          UuidList(ad, condition.kind == ApcfKind::kSolicitationUuid, condition.pattern.size()),
          condition);
    case ApcfKind::kLocalName:
      return NameMatches(ad.completeName, condition.pattern) ||
             NameMatches(ad.shortName, condition.pattern);
    case ApcfKind::kServiceData:
      return ServiceDataMatches(ad, condition);
  }
  return false;
}

ApcfAddResult FilterSet::CanAdd(ApcfKind kind, uint8_t index) const {
  if (GroupAt(index) == groups_.size() && groups_.size() >= kApcfMaxFilterIndexes) {
    return ApcfAddResult::kNoFreeIndex;
  }
  if (KindCount(kind) >= kApcfMaxConditionsPerKind) return ApcfAddResult::kKindFull;
  return ApcfAddResult::kAdded;
}

ApcfAddResult FilterSet::Add(ApcfCondition condition) {
  const ApcfAddResult result = CanAdd(condition.kind, condition.filterIndex);
  if (result != ApcfAddResult::kAdded) return result;
  ++KindCount(condition.kind);
  ++size_;
  const size_t at = GroupAt(condition.filterIndex);
  if (at == groups_.size()) groups_.push_back({condition.filterIndex, {}});
  groups_[at].conditions.push_back(std::move(condition));
  return result;
}

void FilterSet::Clear() {
  groups_.clear();
  std::fill(std::begin(kindCounts_), std::end(kindCounts_), 0);
  size_ = 0;
}

size_t FilterSet::GroupAt(uint8_t index) const {
  size_t at = 0;
  while (at < groups_.size() && groups_[at].index != index) ++at;
  return at;
}

const std::vector<ApcfCondition>& FilterSet::ConditionsOf(uint8_t index) const {
  static const std::vector<ApcfCondition> kNone;
  const size_t at = GroupAt(index);
  return at < groups_.size() ? groups_[at].conditions : kNone;
}

bool FilterSet::Matches(const AdvertisingData& ad) const {
  if (groups_.empty()) return true;
  return std::any_of(groups_.begin(), groups_.end(), [&ad](const Group& group) {
    return std::all_of(
        group.conditions.begin(), group.conditions.end(),
        [&ad](const ApcfCondition& condition) { return ConditionMatches(condition, ad); });
  });
}

}  // namespace simhub
