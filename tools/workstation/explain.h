// SPDX-License-Identifier: Apache-2.0
#pragma once

// --explain: why a scan client's filter matched nothing. Each client's
// filter, as the library encodes it, is compared with reports by the hub's
// matching rule (ble/apcf_match.h), and the nearest misses are shown with
// the byte that fails and, where the cause is a common one, a hint.
//
// Depends on the codecs alone: given the reports a scan heard, it explains
// on the phone as it does on the workstation. The workstation's tool gives it
// the simulated hub's scenario, the reports the hub heard; the phone's tool
// only sees the reports its filters let through, so it does not offer it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "adv_report.h"
#include "apcf_command.h"
#include "apcf_match.h"
#include "filter_conditions.h"

namespace scantool {

struct NearMiss {
  std::string address;         // "C0:11:22:33:44:55".
  ble::Comparison comparison;  // The report's nearest piece and how it fails.
  std::string hint;            // A common cause, when it is one.
};

struct FilterExplanation {
  size_t client = 0;  // Position in the scan's client list.
  ble::ApcfCondition condition;
  size_t matchedAlone = 0;        // Reports the client's condition matches by itself.
  std::vector<size_t> partners;   // Other clients under the same filter index.
  std::string hint;               // Of the filter itself, seen without a report.
  std::vector<NearMiss> nearest;  // Nearest first; empty when no report has the field.
};

// One explanation per client whose filter index matched none of `reports`
// (clients sent without a command are left out), at most `nearest` misses
// each, one per device and content.
std::vector<FilterExplanation> ExplainFilters(const std::vector<ZyntarScanClient>& clients,
                                              const std::vector<ble::AdvReport>& reports,
                                              size_t nearest = 3);

// The explanations as text for a terminal, `reports` the number compared
// with; empty when there are none.
std::string FormatExplanations(const std::vector<FilterExplanation>& explanations,
                               const std::vector<ZyntarScanClient>& clients, size_t reports);

}  // namespace scantool
