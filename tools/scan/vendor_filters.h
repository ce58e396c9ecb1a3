// SPDX-License-Identifier: Apache-2.0
#pragma once

// --manufacturer and --address: filters the library's scan start has no
// type for. The tool sends each as a phone's stack does, as raw APCF
// commands after the scan start: the feature's add under its filter index,
// then for each such index the filtering parameters that select every
// feature the index holds, the scan clients' under it included (the
// parameters decide which of an index's entries count).

#include <cstdint>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "apcf_command.h"

namespace scantool {

enum class VendorOption { kManufacturer, kAddress };

// Parses one option value into a condition:
//   manufacturer:  COMPANY[:DATA[:MASK]]   (company id a number, decimal or
//                                           0x hex; data and mask hex as sent)
//   address:       AA:BB:CC:DD:EE:FF[,public|random]   (no type: either)
// each optionally followed by @INDEX (filter index, default `ordinal`).
// Returns an error message, empty on success.
std::string ParseVendorFilter(VendorOption kind, const std::string& text, uint8_t ordinal,
                              ble::ApcfCondition& condition);

// The filtering parameters the tool sends for an index holding `features`:
// every entry must match (each feature's list and the features together, as
// an index of the scan start's filters matches), delivered at once, at any
// RSSI, long form without tracked advertisers.
ble::ApcfFilterParameters IndexParameters(uint16_t features);

// The raw commands for `vendor`, in order: each add, then the filtering
// parameters of each of their indices (in the order first named), selecting
// the features of `vendor` and of `clients` under it.
std::vector<std::vector<uint8_t>> VendorFilterCommands(
    const std::vector<ble::ApcfCondition>& vendor, const std::vector<ZyntarScanClient>& clients);

}  // namespace scantool
