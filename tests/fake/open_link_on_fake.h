// SPDX-License-Identifier: Apache-2.0
#pragma once

// The link opened against the fakes, for fixtures that start from an open one.

#include <cstdint>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_reset.h"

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
