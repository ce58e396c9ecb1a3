// SPDX-License-Identifier: Apache-2.0
#pragma once

// The names of APCF sub-commands, actions and feature bits, written once for
// the link trace, the tool's text and the codec; the Wireshark decoder's
// tables (wireshark/apcf.lua) are checked against these by a test. `key` is
// the machine name (the trace's "feature", the decoder's field names),
// `title` the decoder's display name, `words` the name inside a sentence.

#include <cstddef>
#include <cstdint>

#include "apcf_command.h"

namespace ble {

struct ApcfSubCommandName {
  ApcfSubCommand value;
  const char* key;
  const char* title;
  uint16_t feature;  // Its bit in the feature selection; 0: none.
};

struct ApcfFeatureName {
  uint16_t bit;
  const char* key;
  const char* title;
  const char* words;
};

struct ApcfActionName {
  ApcfAction value;
  const char* key;
  const char* title;
};

inline constexpr ApcfSubCommandName kApcfSubCommandNames[] = {
    {ApcfSubCommand::kEnable, "enable", "Enable", 0},
    {ApcfSubCommand::kFilterParameters, "filter_parameters", "Set filtering parameters", 0},
    {ApcfSubCommand::kBroadcasterAddress, "broadcaster_address", "Broadcaster address",
     kFeatureBroadcasterAddress},
    {ApcfSubCommand::kServiceUuid, "service_uuid", "Service UUID", kFeatureServiceUuid},
    {ApcfSubCommand::kSolicitationUuid, "solicitation_uuid", "Solicitation UUID",
     kFeatureSolicitationUuid},
    {ApcfSubCommand::kLocalName, "local_name", "Local name", kFeatureLocalName},
    {ApcfSubCommand::kManufacturerData, "manufacturer_data", "Manufacturer data",
     kFeatureManufacturerData},
    {ApcfSubCommand::kServiceData, "service_data", "Service data", kFeatureServiceData},
    {ApcfSubCommand::kTransportDiscovery, "transport_discovery", "Transport discovery data", 0},
    {ApcfSubCommand::kAdType, "ad_type", "AD type", kFeatureAdType},
    {ApcfSubCommand::kReadExtendedFeatures, "read_extended_features", "Read extended features", 0},
};

// In the order the decoder lists them.
inline constexpr ApcfFeatureName kApcfFeatureNames[] = {
    {kFeatureBroadcasterAddress, "broadcaster", "Broadcaster address", "broadcaster address"},
    {kFeatureServiceDataChange, "service_data_change", "Service data change",
     "service data change"},
    {kFeatureServiceUuid, "service_uuid", "Service UUID", "service UUID"},
    {kFeatureSolicitationUuid, "solicitation_uuid", "Solicitation UUID", "solicitation UUID"},
    {kFeatureLocalName, "local_name", "Local name", "local name"},
    {kFeatureManufacturerData, "manufacturer_data", "Manufacturer data", "manufacturer data"},
    {kFeatureServiceData, "service_data", "Service data", "service data"},
    {kFeatureAdType, "ad_type", "AD type", "AD type"},
};

inline constexpr ApcfActionName kApcfActionNames[] = {
    {ApcfAction::kAdd, "add", "Add"},
    {ApcfAction::kDelete, "delete", "Delete"},
    {ApcfAction::kClear, "clear", "Clear"},
};

// The row of a value; nullptr for one without a name. Every enumerator has one.
const ApcfSubCommandName* FindApcfSubCommand(uint8_t value);
const ApcfFeatureName* FindApcfFeature(uint16_t bit);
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
