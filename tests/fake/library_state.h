#pragma once

// Returns the library and the fake to their load-time state, so that cases
// sharing one process (a test binary run by hand; ctest gives each case its
// own) do not see each other's connection, callback or counts.

#include "SscBleClient.h"
#include "fake_platform.h"

inline void ResetLibraryAndFake() {
  fake::FakeConnection* connection = fake::LatestConnection();
  if (connection != nullptr) connection->SetReconnecting(false);
  CloseBleSsc();  // Empties interceptEvents and deletes the connection, if any.
  fake::Reset();
}
