// SPDX-License-Identifier: Apache-2.0
#pragma once

// Each fake's part of ResetLibraryAndFake(); private to the fakes, so that
// tests have one reset to call.

namespace fake {

// Every setting, record and count of one fake; objects still alive stay.
void ResetLog();
void ResetLookup();
void ResetConnections();

}  // namespace fake
