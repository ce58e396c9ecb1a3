// SPDX-License-Identifier: Apache-2.0
#include "vendor_capabilities.h"

namespace ble {

namespace {

constexpr size_t kV095Size = 15;
constexpr size_t kV096Size = 16;
constexpr size_t kV098Size = 21;
constexpr size_t kV100Size = 25;

}  // namespace

std::optional<VendorCapabilities> ParseVendorCapabilities(const Bytes& p) {
  if (p.size() < kV095Size || p[0] != 0x00) return std::nullopt;
  VendorCapabilities c;
  c.size = p.size();
  c.maxAdvertisingInstances = p[1];
  c.privateAddressResolution = p[2];
  c.scanResultStorage = LoadLe16(p.data() + 3);
  c.maxIrkList = p[5];
  c.filteringSupport = p[6];
  c.maxFilter = p[7];
  c.activityEnergyInfo = p[8];
  c.version = LoadLe16(p.data() + 9);
  c.trackableAdvertisers = LoadLe16(p.data() + 11);
  c.extendedScan = p[13];
  c.debugLogging = p[14];
  if (p.size() >= kV096Size) c.addressGenerationOffload = p[15];
  if (p.size() >= kV098Size) {
    c.a2dpOffloadMask = LoadLe32(p.data() + 16);
    c.qualityReport = p[20];
  }
  if (p.size() >= kV100Size) {
    c.dynamicAudioBuffer = LoadLe32(p.data() + 21);
    c.later.assign(p.begin() + kV100Size, p.end());
  }
  return c;
}

Bytes EncodeVendorCapabilities(const VendorCapabilities& c) {
  Bytes p = {0x00, c.maxAdvertisingInstances, c.privateAddressResolution};
  AppendLe16(p, c.scanResultStorage);
  for (const uint8_t byte : {c.maxIrkList, c.filteringSupport, c.maxFilter, c.activityEnergyInfo}) {
    p.push_back(byte);
  }
  AppendLe16(p, c.version);
  AppendLe16(p, c.trackableAdvertisers);
  p.push_back(c.extendedScan);
  p.push_back(c.debugLogging);
  p.push_back(c.addressGenerationOffload);
  AppendLe32(p, c.a2dpOffloadMask);
  p.push_back(c.qualityReport);
  AppendLe32(p, c.dynamicAudioBuffer);
  p.insert(p.end(), c.later.begin(), c.later.end());
  const size_t size = c.size < kV100Size ? c.size : p.size();
  p.resize(size < kV095Size ? kV095Size : size);
  return p;
}

}  // namespace ble
