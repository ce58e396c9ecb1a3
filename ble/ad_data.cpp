// SPDX-License-Identifier: Apache-2.0
#include "ad_data.h"

#include <algorithm>

#include "bytes.h"

namespace ble {

namespace {

void AddUuids(std::vector<Bytes>& out, const uint8_t* content, size_t size, size_t width) {
  // A trailing partial UUID is dropped rather than guessed at.
  for (size_t i = 0; i + width <= size; i += width)
    out.emplace_back(content + i, content + i + width);
}

void AddServiceData(AdvertisingData& ad, const uint8_t* content, size_t size, size_t width) {
  if (size < width) return;
  ad.serviceData.push_back(
      {Bytes(content, content + width), Bytes(content + width, content + size)});
}

void ApplyStructure(AdvertisingData& ad, uint8_t type, const uint8_t* content, size_t size) {
  const char* text = reinterpret_cast<const char*>(content);
  switch (type) {
    case kAdFlags:
      if (size >= 1) ad.flags = content[0];
      return;
    case kAdIncomplete16:
    case kAdComplete16:
      return AddUuids(ad.services16, content, size, 2);
    case kAdIncomplete32:
    case kAdComplete32:
      return AddUuids(ad.services32, content, size, 4);
    case kAdIncomplete128:
    case kAdComplete128:
      return AddUuids(ad.services128, content, size, 16);
    case kAdSolicit16:
      return AddUuids(ad.solicited16, content, size, 2);
    case kAdSolicit32:
      return AddUuids(ad.solicited32, content, size, 4);
    case kAdSolicit128:
      return AddUuids(ad.solicited128, content, size, 16);
    case kAdShortName:
      ad.shortName = std::string(text, size);
      return;
    case kAdCompleteName:
      ad.completeName = std::string(text, size);
      return;
    case kAdServiceData16:
      return AddServiceData(ad, content, size, 2);
    case kAdServiceData32:
      return AddServiceData(ad, content, size, 4);
    case kAdServiceData128:
      return AddServiceData(ad, content, size, 16);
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
  if (data == nullptr) return ad;
  size_t offset = 0;
  while (offset < size) {
    const size_t length = data[offset];
    if (length == 0) break;  // Padding to the end.
    if (offset + 1 + length > size) {
      ad.wellFormed = false;
      break;
    }
    ApplyStructure(ad, data[offset + 1], data + offset + 2, length - 1);
    ad.structures.push_back(
        {data[offset + 1], Bytes(data + offset + 2, data + offset + 1 + length)});
    offset += 1 + length;
  }
  return ad;
}

void AppendAdStructure(Bytes& out, uint8_t type, const Bytes& content) {
  const size_t size = std::min<size_t>(content.size(), 254);
  out.push_back(static_cast<uint8_t>(size + 1));
  out.push_back(type);
  out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace ble
