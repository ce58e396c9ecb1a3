// SPDX-License-Identifier: Apache-2.0
#include "vendor_capabilities.h"

namespace ble {

namespace {

constexpr size_t kV095Size = 15;
constexpr size_t kV096Size = 16;
constexpr size_t kV098Size = 21;
constexpr size_t kV100Size = 25;

uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutLe(Bytes& out, uint32_t value, size_t octets) {
  for (size_t i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<VendorCapabilities> ParseVendorCapabilities(const Bytes& p) {
  if (p.size() < kV095Size || p[0] != 0x00) return std::nullopt;
  VendorCapabilities c;
  c.size = p.size();
  c.maxAdvertisingInstances = p[1];
  c.privateAddressResolution = p[2];
  c.scanResultStorage = Le16(p, 3);
  c.maxIrkList = p[5];
  c.filteringSupport = p[6];
  c.maxFilter = p[7];
  c.activityEnergyInfo = p[8];
  c.version = Le16(p, 9);
  c.trackableAdvertisers = Le16(p, 11);
  c.extendedScan = p[13];
  c.debugLogging = p[14];
  if (p.size() >= kV096Size) c.addressGenerationOffload = p[15];
  if (p.size() >= kV098Size) {
    c.a2dpOffloadMask = Le32(p, 16);
    c.qualityReport = p[20];
  }
  if (p.size() >= kV100Size) {
    c.dynamicAudioBuffer = Le32(p, 21);
    c.later.assign(p.begin() + kV100Size, p.end());
  }
  return c;
}

Bytes EncodeVendorCapabilities(const VendorCapabilities& c) {
  Bytes p = {0x00, c.maxAdvertisingInstances, c.privateAddressResolution};
  PutLe(p, c.scanResultStorage, 2);
  for (const uint8_t byte : {c.maxIrkList, c.filteringSupport, c.maxFilter, c.activityEnergyInfo}) {
    p.push_back(byte);
  }
  PutLe(p, c.version, 2);
  PutLe(p, c.trackableAdvertisers, 2);
  p.push_back(c.extendedScan);
  p.push_back(c.debugLogging);
  p.push_back(c.addressGenerationOffload);
  PutLe(p, c.a2dpOffloadMask, 4);
  p.push_back(c.qualityReport);
  PutLe(p, c.dynamicAudioBuffer, 4);
  p.insert(p.end(), c.later.begin(), c.later.end());
  const size_t size = c.size < kV100Size ? c.size : p.size();
  p.resize(size < kV095Size ? kV095Size : size);
  return p;
}

}  // namespace ble
