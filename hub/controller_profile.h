// SPDX-License-Identifier: Apache-2.0
#pragma once

// What real controllers differ on when they answer APCF commands, one named
// choice per rule, gathered into a profile. A replay infers the profile from
// its capture's own answers (profile_inference.h); a scenario run takes one
// by name (--controller, the scenario's "controller" key).

#include <cstdint>
#include <optional>
#include <string>

namespace simhub {

// When a table's available spaces are counted: after the command changed
// it, or before (the command's own place not yet taken or freed).
enum class SpacesCounted : uint8_t { kAfter, kBefore };

// What a feature table is: one per feature, one pool every feature's
// entries share, or one per filter index holding all of its entries.
enum class TableLayout : uint8_t { kPerFeature, kSharedPool, kPerIndex };

// The answer to read extended features.
enum class FeaturesAnswer : uint8_t {
  kFeatures,      // 0x00 with the features.
  kUnknownShort,  // 0x01 alone: no sub-command byte.
  kInvalid,       // 0x12 with the sub-command.
};

struct ControllerProfile {
  SpacesCounted counted = SpacesCounted::kAfter;
  TableLayout tables = TableLayout::kPerFeature;
  // Identical entries of different indices share one place.
  bool sharedEntries = false;
  // An index holding entries but no filtering parameters takes a place in
  // the filtering-parameters table.
  bool entryOnlyIndexesCount = true;
  // The status a delete of filtering parameters or an entry not held gets,
  // the count as it was: 0x00 on some controllers, 0x17 or 0x02 on others.
  uint8_t absentStatus = 0x02;
  FeaturesAnswer features = FeaturesAnswer::kFeatures;
  // A report logged between a command and its Command Complete passes when
  // the filters before or after the command pass it; otherwise the command
  // takes effect at its Command Complete.
  bool windowEitherSide = false;

  bool operator==(const ControllerProfile& other) const;
  bool operator!=(const ControllerProfile& other) const { return !(*this == other); }
};

// The profile as its choices' names joined by commas, e.g.
// "after,per-feature,entries-own,any-index,absent-0x02,features-read,window-answer".
std::string ProfileName(const ControllerProfile& profile);

// A profile from choice names joined by commas, each rule at most once
// ("absent-0xNN" takes any status);
// rules not named keep the default's choice. The error names the word at
// fault and the choices of its rule.
std::optional<ControllerProfile> ParseProfile(const std::string& text, std::string& error);

// The rules and their choices, one per line, for --controller help.
std::string ProfileHelp();

}  // namespace simhub
