// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one reset every fixture starts from: the library and the fakes back to
// their load-time state, so that cases sharing one process (a test binary run
// by hand; ctest gives each case its own) do not see each other's connection,
// callback, log or counts.

// Takes the library's link down first (its connection is a fake's), then
// clears every fake's settings, records and counts.
void ResetLibraryAndFake();
