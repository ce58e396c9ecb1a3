// SPDX-License-Identifier: Apache-2.0
#include "ad_data.h"

#include <algorithm>
#include <functional>

#include "bytes.h"

namespace ble {

bool operator==(const AdBytes& a, const AdBytes& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const AdBytes& a, const Bytes& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

namespace {

// Views of one object's bytes moved to the same bytes of another's copy of
// them; a view of anything else (set by hand) is kept as it was.
class Rebase {
 public:
  Rebase(const Bytes& from, const Bytes& to)
      : from_(from.data()), fromEnd_(from.data() + from.size()), to_(to.data()) {}

  AdBytes operator()(const AdBytes& view) const {
    const std::less_equal<> notAfter;
    if (from_ == nullptr || view.data() == nullptr || !notAfter(from_, view.data()) ||
        !notAfter(view.end(), fromEnd_)) {
      return view;
    }
    return AdBytes(to_ + (view.data() - from_), view.size());
  }

  void Copy(const std::vector<AdBytes>& from, std::vector<AdBytes>& to) const {
    to.clear();
    for (const AdBytes& view : from) to.push_back((*this)(view));
  }

 private:
  const uint8_t* from_;
  const uint8_t* fromEnd_;
  const uint8_t* to_;
};

// Where a parse has got to: the names seen so far, so that a reused
// object's names keep their storage.
struct Fill {
  AdvertisingData& ad;
  bool completeName = false;
  bool shortName = false;
};

void AddUuids(std::vector<AdBytes>& out, const uint8_t* content, size_t size, size_t width) {
  // A trailing partial UUID is dropped rather than guessed at.
  for (size_t i = 0; i + width <= size; i += width) out.emplace_back(content + i, width);
}

void AddServiceData(AdvertisingData& ad, const uint8_t* content, size_t size, size_t width) {
  if (size < width) return;
  ad.serviceData.push_back({AdBytes(content, width), AdBytes(content + width, size - width)});
}

void SetName(std::optional<std::string>& name, bool& seen, const uint8_t* content, size_t size) {
  const char* text = reinterpret_cast<const char*>(content);
  if (name) {
    name->assign(text, size);
  } else {
    name.emplace(text, size);
  }
  seen = true;
}

void ApplyStructure(Fill& fill, uint8_t type, const uint8_t* content, size_t size) {
  AdvertisingData& ad = fill.ad;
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
      return SetName(ad.shortName, fill.shortName, content, size);
    case kAdCompleteName:
      return SetName(ad.completeName, fill.completeName, content, size);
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

// Empties every list, keeping its storage (views own nothing to free).
void ClearLists(AdvertisingData& ad) {
  for (std::vector<AdBytes>* list : {&ad.services16, &ad.services32, &ad.services128,
                                     &ad.solicited16, &ad.solicited32, &ad.solicited128}) {
    list->clear();
  }
  ad.serviceData.clear();
  ad.structures.clear();
}

}  // namespace

AdvertisingData::AdvertisingData(const AdvertisingData& other) { *this = other; }

AdvertisingData& AdvertisingData::operator=(const AdvertisingData& other) {
  if (this == &other) return *this;
  bytes = other.bytes;
  const Rebase rebase(other.bytes, bytes);
  flags = other.flags;
  rebase.Copy(other.services16, services16);
  rebase.Copy(other.services32, services32);
  rebase.Copy(other.services128, services128);
  rebase.Copy(other.solicited16, solicited16);
  rebase.Copy(other.solicited32, solicited32);
  rebase.Copy(other.solicited128, solicited128);
  completeName = other.completeName;
  shortName = other.shortName;
  serviceData.clear();
  for (const ServiceData& entry : other.serviceData) {
    serviceData.push_back({rebase(entry.uuid), rebase(entry.data)});
  }
  txPower = other.txPower;
  manufacturerId = other.manufacturerId;
  manufacturerData = other.manufacturerData;
  structures.clear();
  for (const AdStructure& structure : other.structures) {
    structures.push_back({structure.type, rebase(structure.content)});
  }
  wellFormed = other.wellFormed;
  return *this;
}

AdvertisingData ParseAdvertisingData(const uint8_t* data, size_t size) {
  AdvertisingData ad;
  ParseAdvertisingDataInto(data, size, ad);
  return ad;
}

void ParseAdvertisingDataInto(const uint8_t* data, size_t size, AdvertisingData& ad) {
  if (data == nullptr) size = 0;
  if (data != ad.bytes.data()) {
    ad.bytes.assign(data, data + size);
  } else {
    // Its own bytes parsed again: kept where they are.
    ad.bytes.resize(std::min(size, ad.bytes.size()));
    size = ad.bytes.size();
  }
  ad.flags.reset();
  ad.txPower.reset();
  ad.manufacturerId.reset();
  ad.manufacturerData.clear();
  ad.wellFormed = true;
  ClearLists(ad);
  Fill fill{ad};
  const uint8_t* at = ad.bytes.data();
  size_t offset = 0;
  while (offset < size) {
    const size_t length = at[offset];
    if (length == 0) break;  // Padding to the end.
    if (offset + 1 + length > size) {
      ad.wellFormed = false;
      break;
    }
    const uint8_t type = at[offset + 1];
    ApplyStructure(fill, type, at + offset + 2, length - 1);
    ad.structures.push_back({type, AdBytes(at + offset + 2, length - 1)});
    offset += 1 + length;
  }
  if (!fill.completeName) ad.completeName.reset();
  if (!fill.shortName) ad.shortName.reset();
}

void AppendAdStructure(Bytes& out, uint8_t type, const Bytes& content) {
  const size_t size = std::min<size_t>(content.size(), 254);
  out.push_back(static_cast<uint8_t>(size + 1));
  out.push_back(type);
  out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace ble
