// SPDX-License-Identifier: Apache-2.0
#include "filter_conditions.h"

#include <algorithm>
#include <iterator>

#include "bytes.h"

namespace scantool {

using ble::ApcfCondition;
using ble::ApcfKind;
using ble::Bytes;

namespace {

constexpr size_t kMaxNameBytes = 29;
constexpr size_t kMaxServiceDataBytes = 27;

// `count` mask bytes; those the record lacks count as 0xFF, as the library sends them.
void PutMask(Bytes& out, const std::vector<uint8_t>& mask, size_t count) {
  for (size_t i = 0; i < count; ++i) out.push_back(i < mask.size() ? mask[i] : 0xFF);
}

std::optional<ApcfCondition> UuidCondition(const FilterData& filter) {
  ApcfCondition condition;
  condition.kind = filter.filterType == 2 ? ApcfKind::kServiceUuid : ApcfKind::kSolicitationUuid;
  const bool exact = filter.uuidMaskAbsent != 0;
  switch (filter.uuidLen) {
    case 2:
      ble::AppendLe16(condition.pattern, filter.uuid16);
      ble::AppendLe16(condition.mask, exact ? uint16_t{0xFFFF} : filter.uuidMask16);
      break;
    case 4:
      ble::AppendLe32(condition.pattern, filter.uuid32);
      ble::AppendLe32(condition.mask, exact ? uint32_t{0xFFFFFFFF} : filter.uuidMask32);
      break;
    case 16:
      condition.pattern.assign(std::begin(filter.uuid128), std::end(filter.uuid128));
      condition.mask.assign(std::begin(filter.uuidMask128), std::end(filter.uuidMask128));
      if (exact) condition.mask.assign(16, 0xFF);
      break;
    default:
      return std::nullopt;
  }
  return condition;
}

ApcfCondition ServiceDataCondition(const FilterData& filter) {
  ApcfCondition condition;
  condition.kind = ApcfKind::kServiceData;
  const size_t n = std::min(filter.serviceData.size(), kMaxServiceDataBytes);
  if (filter.filterType == 5) {
    // Without both a pattern and a mask only the service UUID is matched.
    const size_t k = filter.serviceData.empty() || filter.serviceDataMask.empty() ? 0 : n;
    ble::AppendLe16(condition.pattern, filter.serviceUuid16);
    condition.pattern.insert(condition.pattern.end(), filter.serviceData.begin(),
                             filter.serviceData.begin() + static_cast<std::ptrdiff_t>(k));
    ble::AppendLe16(condition.mask,
                    filter.serviceUuidMask16 == 0 ? uint16_t{0xFFFF} : filter.serviceUuidMask16);
    PutMask(condition.mask, filter.serviceDataMask, k);
  } else {
    condition.pattern.assign(filter.serviceData.begin(),
                             filter.serviceData.begin() + static_cast<std::ptrdiff_t>(n));
    PutMask(condition.mask, filter.serviceDataMask, n);
  }
  return condition;
}

}  // namespace

std::optional<ApcfCondition> ClientCondition(const ZyntarScanClient& client) {
  const FilterData& filter = client.filterData;
  std::optional<ApcfCondition> condition;
  switch (filter.filterType) {
    case 2:
    case 3:
      condition = UuidCondition(filter);
      break;
    case 4: {
      const size_t n = std::min(filter.localName.size(), kMaxNameBytes);
      condition = ApcfCondition{ApcfKind::kLocalName, 0,
                                Bytes(filter.localName.begin(),
                                      filter.localName.begin() + static_cast<std::ptrdiff_t>(n)),
                                Bytes(n, 0xFF)};
      break;
    }
    case 5:
    case 6:
      condition = ServiceDataCondition(filter);
      break;
    default:
      break;
  }
  if (condition) condition->filterIndex = client.filterIndex;
  return condition;
}

}  // namespace scantool
