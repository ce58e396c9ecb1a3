// SPDX-License-Identifier: Apache-2.0
// Raw commands: routing by sub-code, and the request envelope they travel in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "fake_reset.h"
#include "messages.h"
#include "open_link_on_fake.h"

namespace {

using fake::LogLine;
using testing::ElementsAre;
using testmsg::Bytes;

class CommandRoutingTest : public testing::Test {
 protected:
  void SetUp() override {
    connection_ = OpenLinkOnFake();
    ASSERT_NE(connection_, nullptr);
  }

  static void Send(const std::string& command) {
    SendRequestToSsc(reinterpret_cast<const uint8_t*>(command.data()), command.size());
  }

  // Requests sent after the configuration request.
  std::vector<fake::SentRequest> Sent() {
    std::vector<fake::SentRequest> requests = connection_->Requests();
    requests.erase(requests.begin());
    return requests;
  }

  fake::FakeConnection* connection_ = nullptr;
};

struct RouteCase {
  const char* name;
  std::string command;
  uint32_t msgId;  // 0: nothing is sent.
  int loggedSubCode;
};

class RouteTest : public CommandRoutingTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(RouteTest, RoutesBySubCodeOnly) {
  const RouteCase& c = GetParam();
  Send(c.command);

  std::vector<LogLine> expectedLogs = {{2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is " +
                                               std::to_string(static_cast<uint8_t>(c.command[0])) +
                                               ", subCode is " + std::to_string(c.loggedSubCode)}};
  if (c.msgId == 0) {
    expectedLogs.push_back({2, "SendRequestToSsc:N, SendRequestToSsc: invalid subCode, ignore it"});
  } else {
    expectedLogs.push_back(
        {2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with " + std::to_string(c.msgId)});
  }
  EXPECT_EQ(fake::Logs(), expectedLogs);

  const std::vector<fake::SentRequest> sent = Sent();
  if (c.msgId == 0) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_EQ(sent.size(), 1u);
  const sns_client_request_msg request = testmsg::DecodeRequest(sent[0].bytes);
  EXPECT_EQ(request.msg_id(), c.msgId);
  switch (c.msgId) {
    case 603: {
      const auto hci = testmsg::DecodePayload<tavro_ble_hci_send_cmd>(request);
      EXPECT_TRUE(hci.has_data());
      EXPECT_EQ(testmsg::Hex(hci.data()), testmsg::Hex(c.command));
      break;
    }
    case 602:
      EXPECT_FALSE(request.request().has_payload());
      break;
    case 611: {
      const auto stop = testmsg::DecodePayload<tavro_ble_scan_stop_cmd>(request);
      EXPECT_TRUE(stop.has_stop());
      EXPECT_TRUE(stop.stop());
      EXPECT_EQ(request.request().payload(), testmsg::Bytes({0x08, 0x01}));
      break;
    }
    default:
      FAIL() << "unexpected message id " << c.msgId;
  }
}

const RouteCase kRouteCases[] = {
    {"Hci1ShortestCommand", Bytes({0x09, 0x01, 0x00}), 603, 1},
    {"Hci2", Bytes({0x01, 0x02, 0x00, 0xAA}), 603, 2},
    {"Hci5", Bytes({0x01, 0x05, 0x00, 0x01, 0x02}), 603, 5},
    {"Hci6", Bytes({0x01, 0x06, 0x00}), 603, 6},
    {"Hci7ZeroBytesCarriedWhole", Bytes({0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00}), 603, 7},
    {"HciVendorOpcodeLittleEndian", Bytes({0x01, 0x57, 0xFD, 0x03, 0x05, 0x00, 0x04}), 603, 64855},
    {"HciLengthByteNotChecked", Bytes({0x01, 0x01, 0x00, 0xFF}), 603, 1},
    {"NoPayloadIgnoresParameters", Bytes({0x01, 0x04, 0x00, 0x11, 0x22}), 602, 4},
    {"ScanStopWhateverCmdCode", Bytes({0x00, 0x08, 0x00}), 611, 8},
    {"ScanStopCmdCode255", Bytes({0xFF, 0x08, 0x00, 0x01}), 611, 8},
    {"SubCode0Ignored", Bytes({0x01, 0x00, 0x00}), 0, 0},
    {"SubCode3Ignored", Bytes({0x01, 0x03, 0x00}), 0, 3},
    {"SubCode260IsNot4", Bytes({0x01, 0x04, 0x01}), 0, 260},
    {"SwappedVendorOpcodeIgnored", Bytes({0x01, 0xFD, 0x57}), 0, 0x57FD},
    {"SubCode9Ignored", Bytes({0x01, 0x09, 0x00}), 0, 9},
    {"SubCode65535Ignored", Bytes({0x01, 0xFF, 0xFF}), 0, 65535},
};

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, testing::ValuesIn(kRouteCases),
                         [](const testing::TestParamInfo<RouteCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(CommandRoutingTest, TooShortCommandIsRefusedWithoutReadingIt) {
  for (size_t length : {0u, 1u, 2u}) {
    fake::ClearLogs();
    // A null pointer proves the bytes are never read.
    SendRequestToSsc(nullptr, length);
    EXPECT_THAT(fake::Logs(), ElementsAre(LogLine{
                                  1, "SendRequestToSsc:N, SendRequestToSsc: invalid data length " +
                                         std::to_string(length)}));
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CommandRoutingTest, NullCommandOfValidLengthIsRefused) {
  SendRequestToSsc(nullptr, 3);
  EXPECT_THAT(fake::Logs(),
              ElementsAre(LogLine{1, "SendRequestToSsc:N, SendRequestToSsc: data is nullptr"}));
  EXPECT_TRUE(Sent().empty());
}

// The envelope, checked field by field and against its exact encoding.
TEST_F(CommandRoutingTest, EnvelopeCarriesSuidIdSuspendConfigAndBatching) {
  Send(Bytes({0x01, 0x01, 0x00, 0x00, 0x42}));
  const std::vector<fake::SentRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].wakeup);
  EXPECT_EQ(sent[0].suid.low, fake::kSuid.low);
  EXPECT_EQ(sent[0].suid.high, fake::kSuid.high);

  const sns_client_request_msg request = testmsg::DecodeRequest(sent[0].bytes);
  ASSERT_TRUE(request.has_suid());
  EXPECT_EQ(request.suid().suid_low(), fake::kSuid.low);
  EXPECT_EQ(request.suid().suid_high(), fake::kSuid.high);
  ASSERT_TRUE(request.has_msg_id());
  EXPECT_EQ(request.msg_id(), 603u);
  ASSERT_TRUE(request.has_susp_config());
  ASSERT_TRUE(request.susp_config().has_client_proc_type());
  EXPECT_EQ(request.susp_config().client_proc_type(), 0u);
  ASSERT_TRUE(request.susp_config().has_delivery_type());
  EXPECT_EQ(request.susp_config().delivery_type(), 1u);
  ASSERT_TRUE(request.has_request());
  ASSERT_TRUE(request.request().has_batching());
  ASSERT_TRUE(request.request().batching().has_batch_period());
  EXPECT_EQ(request.request().batching().batch_period(), 0u);
  EXPECT_FALSE(request.request().batching().has_flush_period());

  // Nothing beyond those fields, in this order: the bytes of the expected envelope.
  tavro_ble_hci_send_cmd hci;
  hci.set_data(Bytes({0x01, 0x01, 0x00, 0x00, 0x42}));
  EXPECT_EQ(testmsg::Hex(sent[0].bytes),
            testmsg::Hex(testmsg::RequestEnvelope(fake::kSuid.low, fake::kSuid.high, 603,
                                                  hci.SerializeAsString())));
}

TEST_F(CommandRoutingTest, EmptyPayloadLeavesPayloadFieldOut) {
  Send(Bytes({0x01, 0x04, 0x00}));
  const std::vector<fake::SentRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testmsg::Hex(sent[0].bytes),
            testmsg::Hex(testmsg::RequestEnvelope(fake::kSuid.low, fake::kSuid.high, 602, "")));
}

TEST_F(CommandRoutingTest, ConfigRequestEqualsCommandEnvelopeFor601) {
  const std::vector<fake::SentRequest> all = connection_->Requests();
  const sns_client_request_msg config = testmsg::DecodeRequest(all[0].bytes);
  EXPECT_EQ(config.msg_id(), 601u);
  const auto configCmd = testmsg::DecodePayload<tavro_ble_config_cmd>(config);
  EXPECT_TRUE(configCmd.has_config_value());
  EXPECT_EQ(configCmd.config_value(), 1);
  EXPECT_FALSE(configCmd.has_config_flags());

  sns_client_request_msg expected;
  expected.mutable_suid()->set_suid_low(fake::kSuid.low);
  expected.mutable_suid()->set_suid_high(fake::kSuid.high);
  expected.set_msg_id(601);
  expected.mutable_susp_config()->set_client_proc_type(0);
  expected.mutable_susp_config()->set_delivery_type(1);
  expected.mutable_request()->set_payload(configCmd.SerializeAsString());
  expected.mutable_request()->mutable_batching()->set_batch_period(0);
  EXPECT_EQ(testmsg::Hex(all[0].bytes), testmsg::Hex(expected.SerializeAsString()));
}

TEST_F(CommandRoutingTest, ThrowingSendIsLoggedOnceAndNextRequestGoesOut) {
  connection_->ThrowOnSend(1);
  Send(Bytes({0x01, 0x08, 0x00}));
  EXPECT_THAT(
      fake::Logs(),
      ElementsAre(LogLine{2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is 1, subCode is 8"},
                  LogLine{2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 611"},
                  LogLine{1, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: throw exception"}));
  EXPECT_TRUE(Sent().empty());

  Send(Bytes({0x01, 0x08, 0x00}));
  EXPECT_EQ(Sent().size(), 1u);
}

TEST(CommandRoutingWithoutConnection, RequestIsRefusedAfterTwoLines) {
  ResetLibraryAndFake();
  SendRequestToSsc(reinterpret_cast<const uint8_t*>("\x01\x01\x00"), 3);
  EXPECT_THAT(
      fake::Logs(),
      ElementsAre(
          LogLine{2, "SendRequestToSsc:N, SendRequestToSsc: cmdCode is 1, subCode is 1"},
          LogLine{2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 603"},
          LogLine{1, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: ssc connection is null"}));
  EXPECT_EQ(fake::ConnectionsCreated(), 0);
}

}  // namespace
