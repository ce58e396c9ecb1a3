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

// Some of the bytes an AdvertisingData holds: a view of its own copy of the
// data it was parsed from, valid while that object lives and is not parsed
// into again (its copies show their own copy). Views, not copies, so that
// parsing a report allocates nothing once its object is warm.
class AdBytes {
 public:
  AdBytes() = default;
  AdBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  Bytes ToBytes() const { return Bytes(begin(), end()); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Compared by content.
bool operator==(const AdBytes& a, const AdBytes& b);
bool operator==(const AdBytes& a, const Bytes& b);
inline bool operator!=(const AdBytes& a, const AdBytes& b) { return !(a == b); }

// One service data structure: the UUID (2, 4 or 16 bytes, little-endian as
// sent) and the data after it.
struct ServiceData {
  AdBytes uuid;
  AdBytes data;
};

// A ServiceData's bytes copied, to be kept after its AdvertisingData has gone.
struct HeldServiceData {
  Bytes uuid;
  Bytes data;
};

// One AD structure as sent: its type and content.
struct AdStructure {
  uint8_t type = 0;
  AdBytes content;
};

struct AdvertisingData {
  AdvertisingData() = default;
  // A copy's views show the copy's own bytes.
  AdvertisingData(const AdvertisingData& other);
  AdvertisingData& operator=(const AdvertisingData& other);
  // A move keeps the bytes where they are, and so the views.
  AdvertisingData(AdvertisingData&&) noexcept = default;
  AdvertisingData& operator=(AdvertisingData&&) noexcept = default;
  ~AdvertisingData() = default;

  std::optional<uint8_t> flags;  // The first byte of the Flags structure.
  // Service UUIDs from complete and incomplete lists, by size; each UUID is
  // kept as sent (little-endian).
  std::vector<AdBytes> services16;
  std::vector<AdBytes> services32;
  std::vector<AdBytes> services128;
  std::vector<AdBytes> solicited16;
  std::vector<AdBytes> solicited32;
  std::vector<AdBytes> solicited128;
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
  // The data parsed, which every AdBytes above shows.
  Bytes bytes;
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
