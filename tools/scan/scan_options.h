// SPDX-License-Identifier: Apache-2.0
#pragma once

// Turns ssc-ble-scan's filter options into scan-client records. Kept apart
// from main so that bad arguments are tested without a link.

#include <cstdint>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "hex_text.h"

namespace scantool {

enum class FilterOption { kUuid, kSolicit, kName, kServiceData };

// A filter option as typed: which one, and its value.
struct TypedFilter {
  FilterOption kind = FilterOption::kUuid;
  std::string text;
};

// Where the "@INDEX" and "#CLIENT" suffixes of an option's value begin: its
// size when it has neither.
size_t SuffixStart(const std::string& text);

// Parses one option value into a record:
//   uuid, solicit:  UUID[/MASK]             (4, 8 or 32 hex digits, dashes allowed;
//                                            a 16- or 32-bit one may be led by 0x)
//   name:           PREFIX
//   service data:   UUID16[:DATA[:MASK]]    (hex)
// each optionally followed by @INDEX (filter index) and #CLIENT (client id),
// decimal or 0x hex.
// `ordinal` (1, 2, ...) is the default for both. Returns an error message,
// empty on success.
std::string ParseFilterOption(FilterOption kind, const std::string& text, uint8_t ordinal,
                              ZyntarScanClient& client);

// The DATA[:MASK] after a UUID or company id, both hex, the mask the
// pattern's size (all 0xFF when not given). `what` names the field in an
// error ("service data"). Returns an error message, empty on success.
std::string ParseDataAndMask(const std::string& text, const std::string& what, ble::Bytes& data,
                             ble::Bytes& mask);

// "balanced" (0x0402), "low-latency" (0x0403), "default" (0) or a number
// (decimal or 0x hex).
bool ParseScanMode(const std::string& text, uint16_t& mode);
// Empty for the modes the library maps (and 0, "default"); else what it sends
// instead, for a warning.
std::string ScanModeWarning(uint16_t mode);

// Radio bytes, and any text from outside quoted in a message (hex_text.h).
using ble::Printable;

}  // namespace scantool
