#pragma once

// Returns the library and the fake to their load-time state, so that cases
// sharing one process (a test binary run by hand; ctest gives each case its
// own) do not see each other's connection, callback or counts.

#include <cstdint>
#include <vector>

#include "SscBleClient.h"
#include "fake_platform.h"

inline void ResetLibraryAndFake() {
  for (fake::FakeConnection* connection : fake::AliveConnections()) {
    connection->SetReconnecting(false);
  }
  // Empties interceptEvents and deletes the connection and any kept aside.
  CloseBleSsc();
  fake::Reset();
}

// Starts from load state and opens the link against the fake, whose lookup
// answers inline. Returns the connection once the configuration request is
// its only request, with the log cleared; null if the opening went wrong.
inline fake::FakeConnection* OpenLinkOnFake() {
  ResetLibraryAndFake();
  OpenBleSsc([](const std::vector<uint8_t>&) {});
  fake::FakeConnection* connection = fake::LatestConnection();
  if (connection == nullptr || connection->Requests().size() != 1) return nullptr;
  fake::ClearLogs();
  return connection;
}
