// SPDX-License-Identifier: Apache-2.0
#pragma once

// Advertising data: the AD structures (length, type, content) of one
// advertising report, as a controller's filter and a scanner read them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace ble {

// One service data structure: the UUID (2, 4 or 16 bytes, little-endian as
// sent) and the data after it.
struct ServiceData {
  Bytes uuid;
  Bytes data;
};

// One AD structure as sent: its type and content.
struct AdStructure {
  uint8_t type = 0;
  Bytes content;
};

struct AdvertisingData {
  std::optional<uint8_t> flags;  // The first byte of the Flags structure.
  // Service UUIDs from complete and incomplete lists, by size; each UUID is
  // kept as sent (little-endian).
  std::vector<Bytes> services16;
  std::vector<Bytes> services32;
  std::vector<Bytes> services128;
  std::vector<Bytes> solicited16;
  std::vector<Bytes> solicited32;
  std::vector<Bytes> solicited128;
  std::optional<std::string> completeName;
  std::optional<std::string> shortName;
  std::vector<ServiceData> serviceData;
  std::optional<int8_t> txPower;
  std::optional<uint16_t> manufacturerId;
  Bytes manufacturerData;
  // Every structure in order, for filters on any type (the fields above
  // keep the last manufacturer structure only).
  std::vector<AdStructure> structures;
  // False when a structure ran past the end; the structures before it are kept.
  bool wellFormed = true;
};

// Parses AD structures. Never throws; stops at a zero length (padding) or at
// a structure that runs past the end.
AdvertisingData ParseAdvertisingData(const uint8_t* data, size_t size);
// The same into `ad`, whose storage is reused: what parses a stream of
// reports allocates little once warm.
void ParseAdvertisingDataInto(const uint8_t* data, size_t size, AdvertisingData& ad);

// AD type values used by the parser and by scenario builders.
enum AdType : uint8_t {
  kAdFlags = 0x01,
  kAdIncomplete16 = 0x02,
  kAdComplete16 = 0x03,
  kAdIncomplete32 = 0x04,
  kAdComplete32 = 0x05,
  kAdIncomplete128 = 0x06,
  kAdComplete128 = 0x07,
  kAdShortName = 0x08,
  kAdCompleteName = 0x09,
  kAdTxPower = 0x0A,
  kAdSolicit16 = 0x14,
  kAdSolicit128 = 0x15,
  kAdServiceData16 = 0x16,
  kAdSolicit32 = 0x1F,
  kAdServiceData32 = 0x20,
  kAdServiceData128 = 0x21,
  kAdManufacturer = 0xFF,
};

// Appends one AD structure; content beyond 254 bytes is cut.
void AppendAdStructure(Bytes& out, uint8_t type, const Bytes& content);

}  // namespace ble
