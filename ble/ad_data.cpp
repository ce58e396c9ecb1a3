// SPDX-License-Identifier: Apache-2.0
#include "ad_data.h"

#include <algorithm>

#include "bytes.h"

namespace ble {

namespace {

// Fills an AdvertisingData in place: elements already there are assigned
// rather than rebuilt, so a reused one keeps its storage.
struct Fill {
  AdvertisingData& ad;
  size_t services16 = 0, services32 = 0, services128 = 0;
  size_t solicited16 = 0, solicited32 = 0, solicited128 = 0;
  size_t serviceData = 0, structures = 0;

  template <typename T>
  static T& Slot(std::vector<T>& list, size_t& used) {
    if (used == list.size()) list.emplace_back();
    return list[used++];
  }
  void Finish() {
    ad.services16.resize(services16);
    ad.services32.resize(services32);
    ad.services128.resize(services128);
    ad.solicited16.resize(solicited16);
    ad.solicited32.resize(solicited32);
    ad.solicited128.resize(solicited128);
    ad.serviceData.resize(serviceData);
    ad.structures.resize(structures);
  }
};

void AddUuids(std::vector<Bytes>& out, size_t& used, const uint8_t* content, size_t size,
              size_t width) {
  // A trailing partial UUID is dropped rather than guessed at.
  for (size_t i = 0; i + width <= size; i += width) {
    Fill::Slot(out, used).assign(content + i, content + i + width);
  }
}

void AddServiceData(Fill& fill, const uint8_t* content, size_t size, size_t width) {
  if (size < width) return;
  ServiceData& entry = Fill::Slot(fill.ad.serviceData, fill.serviceData);
  entry.uuid.assign(content, content + width);
  entry.data.assign(content + width, content + size);
}

void ApplyStructure(Fill& fill, uint8_t type, const uint8_t* content, size_t size) {
  AdvertisingData& ad = fill.ad;
  const char* text = reinterpret_cast<const char*>(content);
  switch (type) {
    case kAdFlags:
      if (size >= 1) ad.flags = content[0];
      return;
    case kAdIncomplete16:
    case kAdComplete16:
      return AddUuids(ad.services16, fill.services16, content, size, 2);
    case kAdIncomplete32:
    case kAdComplete32:
      return AddUuids(ad.services32, fill.services32, content, size, 4);
    case kAdIncomplete128:
    case kAdComplete128:
      return AddUuids(ad.services128, fill.services128, content, size, 16);
    case kAdSolicit16:
      return AddUuids(ad.solicited16, fill.solicited16, content, size, 2);
    case kAdSolicit32:
      return AddUuids(ad.solicited32, fill.solicited32, content, size, 4);
    case kAdSolicit128:
      return AddUuids(ad.solicited128, fill.solicited128, content, size, 16);
    case kAdShortName:
      ad.shortName = std::string(text, size);
      return;
    case kAdCompleteName:
      ad.completeName = std::string(text, size);
      return;
    case kAdServiceData16:
      return AddServiceData(fill, content, size, 2);
    case kAdServiceData32:
      return AddServiceData(fill, content, size, 4);
    case kAdServiceData128:
      return AddServiceData(fill, content, size, 16);
    case kAdTxPower:
      if (size >= 1) ad.txPower = static_cast<int8_t>(content[0]);
      return;
    case kAdManufacturer:
      if (size >= 2) {
        ad.manufacturerId = LoadLe16(content);
        ad.manufacturerData.assign(content + 2, content + size);
      }
      return;
    default:
      return;
  }
}

}  // namespace

AdvertisingData ParseAdvertisingData(const uint8_t* data, size_t size) {
  AdvertisingData ad;
  ParseAdvertisingDataInto(data, size, ad);
  return ad;
}

void ParseAdvertisingDataInto(const uint8_t* data, size_t size, AdvertisingData& ad) {
  ad.flags.reset();
  ad.completeName.reset();
  ad.shortName.reset();
  ad.txPower.reset();
  ad.manufacturerId.reset();
  ad.manufacturerData.clear();
  ad.wellFormed = true;
  Fill fill{ad};
  size_t offset = 0;
  while (data != nullptr && offset < size) {
    const size_t length = data[offset];
    if (length == 0) break;  // Padding to the end.
    if (offset + 1 + length > size) {
      ad.wellFormed = false;
      break;
    }
    ApplyStructure(fill, data[offset + 1], data + offset + 2, length - 1);
    AdStructure& structure = Fill::Slot(ad.structures, fill.structures);
    structure.type = data[offset + 1];
    structure.content.assign(data + offset + 2, data + offset + 1 + length);
    offset += 1 + length;
  }
  fill.Finish();
}

void AppendAdStructure(Bytes& out, uint8_t type, const Bytes& content) {
  const size_t size = std::min<size_t>(content.size(), 254);
  out.push_back(static_cast<uint8_t>(size + 1));
  out.push_back(type);
  out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace ble
