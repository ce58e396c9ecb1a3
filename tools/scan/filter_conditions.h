// SPDX-License-Identifier: Apache-2.0
#pragma once

// The filters ssc-ble-scan sends, as the controller holds them: one APCF
// condition per scan client (what the library encodes for its record) and
// per --manufacturer or --address filter, with the filter index each is
// under. --explain and --verify compare reports with these.

#include <optional>

#include "SscBleClient.h"
#include "apcf_command.h"

namespace scantool {

// The condition the library sends for `client` (the encoding documented in
// SscBleClient.h); nothing when its filter is sent without a command.
std::optional<ble::ApcfCondition> ClientCondition(const ZyntarScanClient& client);

}  // namespace scantool
