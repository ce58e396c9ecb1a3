// SPDX-License-Identifier: Apache-2.0
// The hub's side of the platform's lookup and envelopes.

#include "hub_envelope.h"

#include <gtest/gtest.h>

#include "sns_client.pb.h"

namespace simhub {
namespace {

TEST(HubLookup, AnswersOnlyTheBleDataType) {
  ASSERT_EQ(LookupSuids("tavro_ble").size(), 1U);
  EXPECT_EQ(LookupSuids("tavro_ble")[0].low, kBleSuid.low);
  EXPECT_TRUE(LookupSuids("accel").empty());
}

TEST(HubEnvelope, EventCarriesTheBleSuidAndOneEvent) {
  sns_client_event_msg envelope;
  ASSERT_TRUE(envelope.ParseFromString(EncodeEventEnvelope(1110, "\x08\x01")));
  EXPECT_EQ(envelope.suid().suid_low(), kBleSuid.low);
  EXPECT_EQ(envelope.suid().suid_high(), kBleSuid.high);
  ASSERT_EQ(envelope.events_size(), 1);
  EXPECT_EQ(envelope.events(0).msg_id(), 1110U);
  EXPECT_EQ(envelope.events(0).payload(), "\x08\x01");
}

TEST(HubEnvelope, RequestDecodesOrIsRefused) {
  sns_client_request_msg request;
  request.set_msg_id(603);
  request.mutable_request()->set_payload("abc");
  const std::optional<HubRequest> decoded = DecodeRequestEnvelope(request.SerializeAsString());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->msgId, 603U);
  EXPECT_EQ(decoded->payload, "abc");
  EXPECT_FALSE(DecodeRequestEnvelope("\xff"));
}

}  // namespace
}  // namespace simhub
