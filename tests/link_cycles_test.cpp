// SPDX-License-Identifier: Apache-2.0
// Many open/use/close cycles leave nothing behind: every connection and
// lookup is released (LeakSanitizer checks the rest under --asan).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "fake_reset.h"
#include "messages.h"

namespace {

constexpr int kCycles = 1000;

TEST(LinkCyclesTest, ThousandCyclesReleaseEveryConnectionAndLookup) {
  ResetLibraryAndFake();
  const std::string report = testmsg::Bytes({0x3E, 0x0A, 0x02});
  const std::string envelope = testmsg::EventEnvelope(
      {{1102, testmsg::AdvResults(1, {report})}, {1110, testmsg::ScanStartStatus(0)}});
  const uint8_t command[] = {0x01, 0x04, 0x00};
  int reports = 0;

  for (int cycle = 0; cycle < kCycles; ++cycle) {
    OpenBleSsc([&reports, &report](const std::vector<uint8_t>& bytes) {
      if (bytes == std::vector<uint8_t>(report.begin(), report.end())) ++reports;
    });
    fake::FakeConnection* connection = fake::LatestConnection();
    ASSERT_NE(connection, nullptr) << cycle;
    SendRequestToSsc(command, sizeof(command));
    ASSERT_EQ(connection->Requests().size(), 2u) << cycle;  // Configuration, then ours.
    connection->Deliver(envelope);
    CloseBleSsc();
    ASSERT_EQ(fake::LatestConnection(), nullptr) << cycle;
    fake::ClearLogs();  // Keeps the record small.
  }

  EXPECT_EQ(reports, kCycles);
  EXPECT_EQ(fake::ConnectionsCreated(), kCycles);
  EXPECT_EQ(fake::ConnectionsDestroyed(), kCycles);
  EXPECT_EQ(fake::LookupsAlive(), 0);
  EXPECT_FALSE(interceptEvents);
}

}  // namespace
