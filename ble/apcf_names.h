// SPDX-License-Identifier: Apache-2.0
#pragma once

// The names of APCF sub-commands and actions, and the feature bits' row
// by bit (apcf_features.h), written once for the link trace, the tool's text
// and the codec; the Wireshark decoder's
// tables (wireshark/apcf.lua) are checked against these by a test. `key` is
// the machine name (the trace's "feature", the decoder's field names),
// `title` the decoder's display name, `words` the name inside a sentence.

#include <cstddef>
#include <cstdint>

#include "apcf_command.h"
#include "apcf_features.h"

namespace ble {

struct ApcfSubCommandName {
  ApcfSubCommand value;
  const char* key;
  const char* title;
};

struct ApcfActionName {
  ApcfAction value;
  const char* key;
  const char* title;
};

inline constexpr ApcfSubCommandName kApcfSubCommandNames[] = {
    {ApcfSubCommand::kEnable, "enable", "Enable"},
    {ApcfSubCommand::kFilterParameters, "filter_parameters", "Set filtering parameters"},
    {ApcfSubCommand::kBroadcasterAddress, "broadcaster_address", "Broadcaster address"},
    {ApcfSubCommand::kServiceUuid, "service_uuid", "Service UUID"},
    {ApcfSubCommand::kSolicitationUuid, "solicitation_uuid", "Solicitation UUID"},
    {ApcfSubCommand::kLocalName, "local_name", "Local name"},
    {ApcfSubCommand::kManufacturerData, "manufacturer_data", "Manufacturer data"},
    {ApcfSubCommand::kServiceData, "service_data", "Service data"},
    {ApcfSubCommand::kTransportDiscovery, "transport_discovery", "Transport discovery data"},
    {ApcfSubCommand::kAdType, "ad_type", "AD type"},
    {ApcfSubCommand::kReadExtendedFeatures, "read_extended_features", "Read extended features"},
};

inline constexpr ApcfActionName kApcfActionNames[] = {
    {ApcfAction::kAdd, "add", "Add"},
    {ApcfAction::kDelete, "delete", "Delete"},
    {ApcfAction::kClear, "clear", "Clear"},
};

// The row of a value; nullptr for one without a name. Every enumerator has one.
const ApcfSubCommandName* FindApcfSubCommand(uint8_t value);
const ApcfFeature* FindApcfFeature(uint16_t bit);
const ApcfActionName* FindApcfAction(uint8_t value);
inline const ApcfSubCommandName& FindApcfSubCommand(ApcfSubCommand value) {
  return *FindApcfSubCommand(static_cast<uint8_t>(value));
}
inline const ApcfActionName& FindApcfAction(ApcfAction value) {
  return *FindApcfAction(static_cast<uint8_t>(value));
}

// A pattern's feature in words: "service UUID", "local name", ...
const char* ApcfKindWords(ApcfKind kind);

}  // namespace ble
