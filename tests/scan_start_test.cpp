// SPDX-License-Identifier: Apache-2.0
// Scan start: the APCF packet each scan client's filter becomes, and the
// scan start request (610) that carries them, decoded field by field.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "messages.h"
#include "open_link_on_fake.h"

namespace {

using fake::LogLine;
using testing::ElementsAre;
using testmsg::Hex;

constexpr uint8_t kClientId = 7;

const LogLine kSentLine{2, "SendBleSensorhubCmd:N, SendBleSensorhubCmd: cmd with 610"};

LogLine UnhandledLine(int filterType) {
  return {1, "SendScanDataToSsc:N, SendScanDataToSsc: unhandled filter type: " +
                 std::to_string(filterType)};
}

std::vector<uint8_t> Run(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  return Hex(std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> First(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// A record whose unused fields all hold junk, so that a packet depending on a
// field its type does not use shows up as wrong bytes.
FilterData Filter(uint8_t filterType) {
  FilterData filter{};
  filter.filterType = filterType;
  filter.uuidLen = 2;
  filter.uuid16 = 0xBEEF;
  filter.uuid32 = 0xDEADBEEF;
  for (uint8_t i = 0; i < 16; ++i) {
    filter.uuid128[i] = static_cast<uint8_t>(0xE0 + i);
    filter.uuidMask128[i] = static_cast<uint8_t>(0xD0 + i);
  }
  filter.uuidMask16 = 0xCAFE;
  filter.uuidMask32 = 0xCAFEF00D;
  filter.localName = {0xEE, 0xEE};
  filter.serviceUuid16 = 0xABCD;
  filter.serviceUuidMask16 = 0x1234;
  filter.serviceData = {0xEE};
  filter.serviceDataMask = {0xEE};
  filter.uuidMaskAbsent = 0;
  return filter;
}

FilterData Uuid(uint8_t filterType, uint8_t uuidLen, uint8_t maskAbsent) {
  FilterData filter = Filter(filterType);
  filter.uuidLen = uuidLen;
  filter.uuidMaskAbsent = maskAbsent;
  return filter;
}

FilterData Uuid16(uint8_t filterType, uint16_t uuid, uint8_t maskAbsent) {
  FilterData filter = Uuid(filterType, 2, maskAbsent);
  filter.uuid16 = uuid;
  return filter;
}

FilterData Uuid16WithMask(uint8_t filterType, uint16_t uuid, uint16_t mask) {
  FilterData filter = Uuid16(filterType, uuid, 0);
  filter.uuidMask16 = mask;
  return filter;
}

FilterData Uuid32(uint8_t filterType, uint32_t uuid, uint32_t mask) {
  FilterData filter = Uuid(filterType, 4, 0);
  filter.uuid32 = uuid;
  filter.uuidMask32 = mask;
  return filter;
}

FilterData Uuid128(uint8_t filterType, uint8_t maskAbsent) {
  FilterData filter = Uuid(filterType, 16, maskAbsent);
  for (uint8_t i = 0; i < 16; ++i) {
    filter.uuid128[i] = i;
    filter.uuidMask128[i] = i % 2 == 0 ? 0x00 : static_cast<uint8_t>(0xF0 + i);
  }
  return filter;
}

FilterData Name(std::vector<uint8_t> name) {
  FilterData filter = Filter(4);
  filter.localName = std::move(name);
  return filter;
}

FilterData ServiceData(uint8_t filterType, uint16_t uuidMask, std::vector<uint8_t> data,
                       std::vector<uint8_t> mask) {
  FilterData filter = Filter(filterType);
  filter.serviceUuid16 = 0xFE2C;
  filter.serviceUuidMask16 = uuidMask;
  filter.serviceData = std::move(data);
  filter.serviceDataMask = std::move(mask);
  return filter;
}

ZyntarScanClient Client(uint8_t clientId, FilterData filter, uint8_t filterIndex) {
  return ZyntarScanClient{clientId, std::move(filter), filterIndex};
}

class ScanStartTest : public testing::Test {
 protected:
  void SetUp() override {
    connection_ = OpenLinkOnFake();
    ASSERT_NE(connection_, nullptr);
  }

  // Requests sent after the configuration request.
  std::vector<fake::SentRequest> Sent() {
    std::vector<fake::SentRequest> requests = connection_->Requests();
    requests.erase(requests.begin());
    return requests;
  }

  // Starts a scan and decodes the one 610 request it must send.
  tavro_ble_scan_start_cmd Start(std::vector<ZyntarScanClient> clients, uint16_t scanMode = 1026) {
    SendScanDataToSsc(0, scanMode, std::move(clients));
    const std::vector<fake::SentRequest> sent = Sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return {};
    const sns_client_request_msg request = testmsg::DecodeRequest(sent[0].bytes);
    EXPECT_EQ(request.msg_id(), 610u);
    EXPECT_TRUE(request.request().has_payload());
    return testmsg::DecodePayload<tavro_ble_scan_start_cmd>(request);
  }

  fake::FakeConnection* connection_ = nullptr;
};

// ---------------------------------------------------------------------------
// One record per case: the packet its filter becomes.

enum class Outcome { kPacket, kUnhandledType, kNoPacket };

struct PacketCase {
  const char* name;
  FilterData filter;
  uint8_t filterIndex;
  Outcome outcome;
  std::string packetHex;  // For kPacket only.
};

class FilterPacketTest : public ScanStartTest, public testing::WithParamInterface<PacketCase> {};

TEST_P(FilterPacketTest, RecordBecomesOneFilter) {
  const PacketCase& c = GetParam();
  const tavro_ble_scan_start_cmd start = Start({Client(kClientId, c.filter, c.filterIndex)});
  ASSERT_EQ(start.filters_size(), 1);
  const tavro_ble_scan_filter& filter = start.filters(0);
  std::vector<LogLine> expectedLogs;
  switch (c.outcome) {
    case Outcome::kPacket:
      ASSERT_TRUE(filter.has_hci_cmd());
      ASSERT_TRUE(filter.hci_cmd().has_data());
      EXPECT_EQ(Hex(filter.hci_cmd().data()), c.packetHex);
      ASSERT_TRUE(filter.has_client_id());
      EXPECT_EQ(filter.client_id(), kClientId);
      break;
    case Outcome::kUnhandledType:
      EXPECT_FALSE(filter.has_hci_cmd());
      ASSERT_TRUE(filter.has_client_id());
      EXPECT_EQ(filter.client_id(), kClientId);
      expectedLogs.push_back(UnhandledLine(c.filter.filterType));
      break;
    case Outcome::kNoPacket:
      EXPECT_FALSE(filter.has_hci_cmd());
      EXPECT_FALSE(filter.has_client_id());
      break;
  }
  // A start logs nothing of its own beyond an unhandled type.
  expectedLogs.push_back(kSentLine);
  EXPECT_EQ(fake::Logs(), expectedLogs);
  EXPECT_TRUE(start.has_filter_count());
  EXPECT_EQ(start.filter_count(), 1u);
}

const std::vector<uint8_t> kUuid128 = Run(16, 0x00);
const std::vector<uint8_t> kMask128 = {0x00, 0xF1, 0x00, 0xF3, 0x00, 0xF5, 0x00, 0xF7,
                                       0x00, 0xF9, 0x00, 0xFB, 0x00, 0xFD, 0x00, 0xFF};
const std::vector<uint8_t> kName40 = Run(40, 0x41);
const std::vector<uint8_t> kData30 = Run(30, 0x10);
const std::vector<uint8_t> kMask30 = Run(30, 0xC0);
const std::vector<uint8_t> kFf16(16, 0xFF);

const PacketCase kPacketCases[] = {
    {"Uuid16MaskAbsent", Uuid16(2, 0x180D, 1), 1, Outcome::kPacket,
     "01 57 FD 07 03 00 01 0D 18 FF FF"},
    {"SolicitationUuid16WithMask", Uuid16WithMask(3, 0xFE2C, 0xFF00), 10, Outcome::kPacket,
     "01 57 FD 07 04 00 0A 2C FE 00 FF"},
    {"SolicitationUuid32WithMask", Uuid32(3, 0x12345678, 0xFFFF0000), 2, Outcome::kPacket,
     "01 57 FD 0B 04 00 02 78 56 34 12 00 00 FF FF"},
    {"Uuid128AndMaskAsStored", Uuid128(2, 0), 9, Outcome::kPacket,
     HexOf(Concat({{0x01, 0x57, 0xFD, 0x23, 0x03, 0x00, 0x09}, kUuid128, kMask128}))},
    {"SolicitationUuid128MaskAbsentIgnoresMask", Uuid128(3, 0x80), 5, Outcome::kPacket,
     HexOf(Concat({{0x01, 0x57, 0xFD, 0x23, 0x04, 0x00, 0x05}, kUuid128, kFf16}))},
    {"EmptyLocalName", Name({}), 4, Outcome::kPacket, "01 57 FD 03 05 00 04"},
    {"LocalName40BytesGives36BytePacket", Name(kName40), 6, Outcome::kPacket,
     HexOf(Concat({{0x01, 0x57, 0xFD, 0x20, 0x05, 0x00, 0x06}, First(kName40, 29)}))},
    {"ServiceDataUuidOnlyMaskZeroMeansFfff", ServiceData(5, 0, {}, {}), 3, Outcome::kPacket,
     "01 57 FD 07 07 00 03 2C FE FF FF"},
    {"ServiceDataWithUuid", ServiceData(5, 0x00FF, {0xA1, 0xA2, 0xA3}, {0xF1, 0xF2, 0xF3}), 3,
     Outcome::kPacket, "01 57 FD 0D 07 00 03 2C FE A1 A2 A3 FF 00 F1 F2 F3"},
    {"ServiceDataWithUuidNoMaskSendsNoData", ServiceData(5, 0, {0xA1, 0xA2, 0xA3}, {}), 3,
     Outcome::kPacket, "01 57 FD 07 07 00 03 2C FE FF FF"},
    {"ServiceDataEmpty", ServiceData(6, 0, {}, {}), 0, Outcome::kPacket, "01 57 FD 03 07 00 00"},
    {"ServiceDataCutAt27", ServiceData(6, 0, kData30, kMask30), 8, Outcome::kPacket,
     HexOf(Concat(
         {{0x01, 0x57, 0xFD, 0x39, 0x07, 0x00, 0x08}, First(kData30, 27), First(kMask30, 27)}))},
    // The longest service-data packet fills its buffer: k is cut to 27 too.
    {"ServiceDataWithUuidCutAt27", ServiceData(5, 0x0FF0, kData30, kMask30), 8, Outcome::kPacket,
     HexOf(Concat({{0x01, 0x57, 0xFD, 0x3D, 0x07, 0x00, 0x08, 0x2C, 0xFE},
                   First(kData30, 27),
                   {0xF0, 0x0F},
                   First(kMask30, 27)}))},
    {"Uuid64BitLengthGivesNoPacket", Uuid(2, 8, 1), 1, Outcome::kNoPacket, ""},
    {"Type0Unhandled", Filter(0), 1, Outcome::kUnhandledType, ""},
    {"Type1Unhandled", Filter(1), 1, Outcome::kUnhandledType, ""},
    {"Type7Unhandled", Filter(7), 1, Outcome::kUnhandledType, ""},
    // A mask shorter than the data sent is never read past its end; the
    // missing mask bytes go out as 0xFF, so those data bytes match exactly.
    {"ServiceDataWithUuidShortMask", ServiceData(5, 0x0FF0, {0xA1, 0xA2, 0xA3}, {0xF1}), 3,
     Outcome::kPacket, "01 57 FD 0D 07 00 03 2C FE A1 A2 A3 F0 0F F1 FF FF"},
    {"ServiceDataShortMask", ServiceData(6, 0, {0xA1, 0xA2, 0xA3}, {0xF1, 0xF2}), 3,
     Outcome::kPacket, "01 57 FD 09 07 00 03 A1 A2 A3 F1 F2 FF"},
    {"ServiceDataNoMask", ServiceData(6, 0, {0xA1, 0xA2, 0xA3}, {}), 3, Outcome::kPacket,
     "01 57 FD 09 07 00 03 A1 A2 A3 FF FF FF"},
    {"ServiceDataCutAt27ShortMask", ServiceData(6, 0, kData30, First(kMask30, 10)), 8,
     Outcome::kPacket,
     HexOf(Concat({{0x01, 0x57, 0xFD, 0x39, 0x07, 0x00, 0x08},
                   First(kData30, 27),
                   First(kMask30, 10),
                   std::vector<uint8_t>(17, 0xFF)}))},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Packets, FilterPacketTest, testing::ValuesIn(kPacketCases),
                         [](const testing::TestParamInfo<PacketCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// The scan start request.

TEST_F(ScanStartTest, EachRecordTakesItsPlaceWhateverItsOutcome) {
  std::vector<ZyntarScanClient> clients;
  clients.push_back(Client(11, Uuid16(2, 0x180D, 1), 1));
  clients.push_back(Client(12, Filter(9), 2));
  clients.push_back(Client(13, Uuid(3, 5, 0), 3));
  const tavro_ble_scan_start_cmd start = Start(std::move(clients));

  EXPECT_THAT(fake::Logs(), ElementsAre(UnhandledLine(9), kSentLine));
  ASSERT_EQ(start.filters_size(), 3);
  const tavro_ble_scan_filter& packet = start.filters(0);
  ASSERT_TRUE(packet.has_hci_cmd());
  EXPECT_EQ(Hex(packet.hci_cmd().data()), "01 57 FD 07 03 00 01 0D 18 FF FF");
  ASSERT_TRUE(packet.has_client_id());
  EXPECT_EQ(packet.client_id(), 11u);

  const tavro_ble_scan_filter& unhandled = start.filters(1);
  EXPECT_FALSE(unhandled.has_hci_cmd());
  ASSERT_TRUE(unhandled.has_client_id());
  EXPECT_EQ(unhandled.client_id(), 12u);

  EXPECT_EQ(start.filters(2).ByteSizeLong(), 0u);  // Present, but empty.
  ASSERT_TRUE(start.has_filter_count());
  EXPECT_EQ(start.filter_count(), 3u);
  ASSERT_TRUE(start.has_settings());
  EXPECT_EQ(start.settings().scan_mode(), 51);
}

TEST_F(ScanStartTest, ClientIdIsUnsigned) {
  const tavro_ble_scan_start_cmd start = Start({Client(200, Name({0x61}), 0)});
  ASSERT_EQ(start.filters_size(), 1);
  ASSERT_TRUE(start.filters(0).has_client_id());
  EXPECT_EQ(start.filters(0).client_id(), 200u);
}

TEST_F(ScanStartTest, VectorWithoutStorageIsRefusedBeforeScanCmd) {
  for (uint8_t scanCmd : std::initializer_list<uint8_t>{0, 1}) {
    fake::ClearLogs();
    SendScanDataToSsc(scanCmd, 1026, std::vector<ZyntarScanClient>());
    EXPECT_THAT(
        fake::Logs(),
        ElementsAre(LogLine{1, "SendScanDataToSsc:N, SendScanDataToSsc: filterData is nullptr"}))
        << "scanCmd " << int{scanCmd};
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScanStartTest, OnlyScanCmdZeroStarts) {
  for (uint8_t scanCmd : std::initializer_list<uint8_t>{1, 255}) {
    fake::ClearLogs();
    SendScanDataToSsc(scanCmd, 1026, {Client(kClientId, Name({0x61}), 0)});
    EXPECT_THAT(fake::Logs(), ElementsAre(LogLine{
                                  1, "SendScanDataToSsc:N, SendScanDataToSsc: not start scan cmd"}))
        << "scanCmd " << int{scanCmd};
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ScanStartTest, EmptyVectorWithStorageSendsSettingsAndZeroCount) {
  std::vector<ZyntarScanClient> clients;
  clients.reserve(4);
  // Moved, not copied: a copy of an empty vector has no storage.
  const tavro_ble_scan_start_cmd start = Start(std::move(clients), 1027);
  EXPECT_THAT(fake::Logs(), ElementsAre(kSentLine));
  ASSERT_TRUE(start.has_settings());
  ASSERT_TRUE(start.settings().has_scan_mode());
  EXPECT_EQ(start.settings().scan_mode(), 52);
  EXPECT_EQ(start.filters_size(), 0);
  ASSERT_TRUE(start.has_filter_count());
  EXPECT_EQ(start.filter_count(), 0u);
}

struct ScanModeCase {
  uint16_t scanMode;
  int32_t hubScanMode;
};

void PrintTo(const ScanModeCase& c, std::ostream* os) { *os << c.scanMode; }

class ScanModeTest : public ScanStartTest, public testing::WithParamInterface<ScanModeCase> {};

TEST_P(ScanModeTest, MapsToHubScanModeAlwaysPresent) {
  const tavro_ble_scan_start_cmd start =
      Start({Client(kClientId, Name({0x61}), 0)}, GetParam().scanMode);
  ASSERT_TRUE(start.has_settings());
  ASSERT_TRUE(start.settings().has_scan_mode());
  EXPECT_EQ(start.settings().scan_mode(), GetParam().hubScanMode);
}

INSTANTIATE_TEST_SUITE_P(ScanModes, ScanModeTest,
                         testing::Values(ScanModeCase{1026, 51}, ScanModeCase{1027, 52},
                                         ScanModeCase{0, 0}, ScanModeCase{1025, 0},
                                         ScanModeCase{1028, 0}, ScanModeCase{65535, 0}),
                         [](const testing::TestParamInfo<ScanModeCase>& param) {
                           return std::to_string(param.param.scanMode);
                         });

}  // namespace
