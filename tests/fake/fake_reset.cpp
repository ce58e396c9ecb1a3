// SPDX-License-Identifier: Apache-2.0
#include "fake_reset.h"

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_reset_parts.h"

void ResetLibraryAndFake() {
  // A reconnecting connection would survive the close.
  for (fake::FakeConnection* connection : fake::AliveConnections()) {
    connection->SetReconnecting(false);
  }
  // Empties interceptEvents and deletes the connection and any kept aside.
  CloseBleSsc();
  fake::ResetLookup();
  fake::ResetConnections();
  fake::ResetLog();
}
