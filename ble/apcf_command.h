// SPDX-License-Identifier: Apache-2.0
#pragma once

// Advertising packet content filter commands (APCF, HCI vendor opcode 0xFD57):
// decoding an H4 command into what it is, once, for the hub and the tools.
//
// Layout after the H4 header (01 57 FD length): the sub-command; for enable,
// the enable value; for read extended features, nothing; for the others the
// action (add, delete, clear), the filter index and the sub-command's own
// parameters. Delete of a pattern names the entry with the add's layout;
// delete of filtering parameters and clear name only the index, and a clear
// without an index covers every index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ad_data.h"

namespace ble {

// HCI command packet indicator and the APCF opcode, little-endian on the wire.
constexpr uint8_t kH4Command = 0x01;
constexpr uint16_t kApcfOpcode = 0xFD57;

enum class ApcfSubCommand : uint8_t {
  kEnable = 0x00,
  kFilterParameters = 0x01,
  kBroadcasterAddress = 0x02,
  kServiceUuid = 0x03,
  kSolicitationUuid = 0x04,
  kLocalName = 0x05,
  kManufacturerData = 0x06,
  kServiceData = 0x07,
  kTransportDiscovery = 0x08,  // Defined, but not offered by this controller.
  kAdType = 0x09,
  kReadExtendedFeatures = 0xFF,
};

// APCF actions (byte 5 of a command).
enum class ApcfAction : uint8_t { kAdd = 0x00, kDelete = 0x01, kClear = 0x02 };

// A pattern feature, named by its sub-command (the rows of apcf_features.h).
using ApcfKind = ApcfSubCommand;

// Bits of the feature selection and of the list logic type.
constexpr uint16_t kFeatureBroadcasterAddress = 0x0001;
constexpr uint16_t kFeatureServiceDataChange = 0x0002;
constexpr uint16_t kFeatureServiceUuid = 0x0004;
constexpr uint16_t kFeatureSolicitationUuid = 0x0008;
constexpr uint16_t kFeatureLocalName = 0x0010;
constexpr uint16_t kFeatureManufacturerData = 0x0020;
constexpr uint16_t kFeatureServiceData = 0x0040;
constexpr uint16_t kFeatureAdType = 0x0100;
uint16_t FeatureBit(ApcfKind kind);
// The selected features in words, "a, b"; "none" for none, bits without a
// name in hex.
std::string FeatureNames(uint16_t features);

// The longest pattern a name, manufacturer data, service data or AD type
// entry takes: what one legacy advertising structure can carry.
constexpr size_t kApcfMaxPattern = 29;

struct ApcfCondition {
  ApcfKind kind = ApcfKind::kServiceUuid;
  uint8_t filterIndex = 0;
  // Broadcaster address: the 6 address bytes as sent (least significant
  // first), mask all 0xFF. Manufacturer data: company id (little-endian) and
  // data. AD type: the structure's content. Local name: mask all 0xFF.
  Bytes pattern;
  Bytes mask;               // Same size as pattern.
  uint8_t addressType = 0;  // Broadcaster address: 0 public, 1 random, 2 either.
  uint8_t adType = 0;       // AD type entries only.
};

bool SameEntry(const ApcfCondition& a, const ApcfCondition& b);

enum class ApcfDelivery : uint8_t { kImmediate = 0x00, kOnFound = 0x01, kBatched = 0x02 };
enum class ApcfLogic : uint8_t { kOr = 0x00, kAnd = 0x01 };

struct ApcfFilterParameters {
  uint16_t features = 0;   // kFeature* bits.
  uint16_t listLogic = 0;  // Per feature bit: 1 AND across its entries, 0 OR.
  ApcfLogic filterLogic = ApcfLogic::kAnd;
  int8_t rssiHigh = -128;  // dBm.
  ApcfDelivery delivery = ApcfDelivery::kImmediate;
  uint16_t onFoundTimeoutMs = 0;
  uint8_t onFoundTimeoutCount = 0;
  int8_t rssiLow = -128;  // dBm.
  uint16_t onLostTimeoutMs = 0;
  std::optional<uint16_t> trackingEntries;  // Absent in the short (13 byte) form.
};

// What one H4 HCI command is to the controller's filter engine.
enum class HciCommandKind : uint8_t {
  kNotApcf,     // Another HCI command.
  kApcfEnable,  // `enable` set.
  kApcfAdd,     // Filtering parameters (`parameters`) or a pattern (`condition`).
  kApcfDelete,  // Filtering parameters of `filterIndex`, or the entry `condition`.
  kApcfClear,   // Entries of the sub-command's feature (or every filter's parameters).
  kApcfReadFeatures,
  kApcfOther,      // A sub-command this controller does not offer.
  kApcfMalformed,  // Framing, action or parameters that do not fit the layout.
};

struct HciCommand {
  HciCommandKind kind = HciCommandKind::kNotApcf;
  uint8_t subCommand = 0;
  bool hasSubCommand = false;  // False only for malformed commands too short to say.
  uint8_t action = 0;
  bool hasAction = false;
  uint8_t filterIndex = 0;
  bool allIndexes = false;  // A clear without an index.
  uint8_t enable = 0;
  std::optional<ApcfCondition> condition;          // Pattern add and delete.
  std::optional<ApcfFilterParameters> parameters;  // Filtering parameters add.
};

// Decodes one H4 command. Never throws.
HciCommand DecodeHciCommand(const uint8_t* data, size_t size);

// The H4 command that adds `condition` under its filter index, in the layout
// DecodeHciCommand reads: for a broadcaster address the 6 address bytes and
// the address type, for a local name the pattern, for an AD type the type,
// the length, the pattern and the mask, for the others the pattern and then
// the mask. Empty when the condition does not fit one command.
Bytes EncodeApcfAdd(const ApcfCondition& condition);

// The H4 command that sets the filtering parameters of `filterIndex`: the
// long form when `trackingEntries` is set, else the short.
Bytes EncodeApcfFilterParameters(uint8_t filterIndex, const ApcfFilterParameters& parameters);

// The condition of an APCF pattern add; nothing for any other command.
std::optional<ApcfCondition> ParseApcfCommand(const uint8_t* data, size_t size);

// The H4 HCI command a raw send carries. The library forwards the caller's
// whole command: a command code byte, then the 16-bit sub-code, which is the
// HCI opcode, little-endian, then the rest. The command code stands where
// H4 puts its packet indicator, so the command is the same bytes led by
// 0x01 (a command code of 0x01 makes them an H4 command already). Empty for
// fewer than 3 bytes.
Bytes RawSendCommand(const uint8_t* data, size_t size);

// True when `data` frames an H4 command with opcode 0xFD57 and a length byte
// that agrees with its size; says nothing about its parameters.
bool IsApcfCommand(const uint8_t* data, size_t size);

}  // namespace ble
