// SPDX-License-Identifier: Apache-2.0
// The library's own APCF constants against the feature rows of the codecs:
// the phone's build takes the library alone, so it keeps its constants,
// and this holds them to the rows. Each filter type's longest packet
// decodes as an add of the feature its row names.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SscBleClient.cpp"  // NOLINT(bugprone-suspicious-include): reaches internals.
#include "apcf_command.h"
#include "apcf_features.h"

namespace {

const ble::ApcfFeature& Row(const std::string& key) {
  for (const ble::ApcfFeature& row : ble::kApcfFeatures) {
    if (key == row.key) return row;
  }
  ADD_FAILURE() << "no row " << key;
  return ble::kApcfFeatures[0];
}

TEST(LibraryApcfConstants, AreTheRows) {
  EXPECT_EQ(kApcfServiceUuid, Row("service_uuid").subCommand);
  EXPECT_EQ(kApcfSolicitationUuid, Row("solicitation_uuid").subCommand);
  EXPECT_EQ(kApcfLocalName, Row("local_name").subCommand);
  EXPECT_EQ(kApcfServiceData, Row("service_data").subCommand);
  EXPECT_EQ(kMaxNameBytes, ble::kApcfMaxPattern);
  // The 16-bit service UUID leads the pattern of a service data entry.
  EXPECT_EQ(kMaxServiceDataBytes + 2, ble::kApcfMaxPattern);
}

TEST(LibraryApcfConstants, EachFilterTypesPacketDecodesAsItsRow) {
  const struct {
    const char* label;
    uint8_t filterType;
    uint8_t uuidLen;
    const char* row;
  } kCases[] = {
      {"service UUID", 2, 16, "service_uuid"}, {"solicitation UUID", 3, 16, "solicitation_uuid"},
      {"local name", 4, 0, "local_name"},      {"service data with a UUID", 5, 0, "service_data"},
      {"service data", 6, 0, "service_data"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FilterData filter{};
    filter.filterType = c.filterType;
    filter.uuidLen = c.uuidLen;
    filter.localName.assign(kMaxNameBytes, 'a');
    filter.serviceData.assign(kMaxServiceDataBytes, 0xA5);
    filter.serviceDataMask.assign(kMaxServiceDataBytes, 0xF0);
    std::vector<uint8_t> packet;
    const PacketOutcome outcome = BuildFilterPacket(
        filter, 3, [&packet](const uint8_t* bytes, size_t n) { packet.assign(bytes, bytes + n); });
    ASSERT_EQ(outcome, PacketOutcome::kPacket);
    const ble::HciCommand decoded = ble::DecodeHciCommand(packet.data(), packet.size());
    ASSERT_EQ(decoded.kind, ble::HciCommandKind::kApcfAdd);
    ASSERT_TRUE(decoded.condition);
    EXPECT_EQ(static_cast<uint8_t>(decoded.condition->kind), Row(c.row).subCommand);
    EXPECT_EQ(decoded.condition->filterIndex, 3);
  }
}

}  // namespace
