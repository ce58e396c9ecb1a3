// SPDX-License-Identifier: Apache-2.0
// --manufacturer and --address: the option text, the commands sent for it,
// and the test capture's own broadcaster address add.

#include "vendor_filters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "btsnoop.h"
#include "hex_text.h"
#include "scan_options.h"

namespace scantool {
namespace {

using ble::Bytes;

struct VendorCase {
  const char* label;
  VendorOption kind;
  const char* text;
  std::vector<std::string> commands;  // Hex; empty with `error`.
  const char* error = "";
};

// The parameters the tool sends for an index of these features: all AND,
// RSSI -128, immediate, long form with no tracked advertisers.
std::string Parameters(const char* index, const char* features) {
  return std::string("0157FD12 0100") + index + features + features +
         "01 80 00 0000 00 80 0000 0000";
}

class VendorFilterText : public testing::TestWithParam<VendorCase> {};

TEST_P(VendorFilterText, SendsTheAddThenTheIndexParameters) {
  const VendorCase& c = GetParam();
  ble::ApcfCondition condition;
  const std::string error = ParseVendorFilter(c.kind, c.text, 7, condition);
  ASSERT_EQ(error, c.error);
  if (!error.empty()) return;
  std::vector<std::string> sent;
  for (const std::vector<uint8_t>& command : VendorFilterCommands({condition}, {})) {
    sent.push_back(ble::ToHex(command));
  }
  std::vector<std::string> expected;
  for (const std::string& hex : c.commands) expected.push_back(ble::ToHex(*ble::ParseHex(hex)));
  EXPECT_EQ(sent, expected);
}

const std::string kAddressParameters = Parameters("07", "0100");
const std::string kManufacturerParameters = Parameters("07", "2000");

INSTANTIATE_TEST_SUITE_P(
    Options, VendorFilterText,
    testing::Values(VendorCase{"company_only",
                               VendorOption::kManufacturer,
                               "0x004C",
                               {"0157FD07 060007 4C00 FFFF", kManufacturerParameters}},
                    VendorCase{"company_decimal_and_data",
                               VendorOption::kManufacturer,
                               "76:0215",
                               {"0157FD0B 060007 4C000215 FFFFFFFF", kManufacturerParameters}},
                    VendorCase{"data_and_mask",
                               VendorOption::kManufacturer,
                               "0x0006:0109:FF0F",
                               {"0157FD0B 060007 06000109 FFFFFF0F", kManufacturerParameters}},
                    VendorCase{"index_given",
                               VendorOption::kManufacturer,
                               "0x00E0@0x10",
                               {"0157FD07 060010 E000 FFFF", Parameters("10", "2000")}},
                    VendorCase{"company_too_big",
                               VendorOption::kManufacturer,
                               "0x10000",
                               {},
                               "expected a company id from 0 to 65535 (0x hex allowed)"},
                    VendorCase{"data_not_hex",
                               VendorOption::kManufacturer,
                               "1:0g",
                               {},
                               "manufacturer data pattern: 'g' is not a hex digit"},
                    VendorCase{"data_odd_digits",
                               VendorOption::kManufacturer,
                               "1:021",
                               {},
                               "manufacturer data pattern: odd number of hex digits: 3"},
                    // Read as hex by some and as decimal by others: both readings shown.
                    VendorCase{"company_leading_zero",
                               VendorOption::kManufacturer,
                               "0075",
                               {},
                               "company id '0075' has a leading zero and no 0x: write 0x0075 for "
                               "the hex reading (117), or 75 for the decimal one (0x004B)"},
                    VendorCase{"company_leading_zero_hex_only",
                               VendorOption::kManufacturer,
                               "00FF:01",
                               {},
                               "company id '00FF' has a leading zero and no 0x: write 0x00FF for "
                               "the hex reading (255)"},
                    // An empty part is refused wherever it is.
                    VendorCase{"data_empty",
                               VendorOption::kManufacturer,
                               "0x4C::",
                               {},
                               "nothing after ':': give the manufacturer data pattern, or no ':'"},
                    VendorCase{"mask_empty",
                               VendorOption::kManufacturer,
                               "0x4C:0215:",
                               {},
                               "nothing after the second ':': give the mask, or no ':'"},
                    VendorCase{"mask_of_another_size",
                               VendorOption::kManufacturer,
                               "1:0102:FF",
                               {},
                               "the mask must be hex of the pattern's size, 4 digits (2 given)"},
                    VendorCase{
                        "data_too_long",
                        VendorOption::kManufacturer,
                        "1:000102030405060708090A0B0C0D0E0F101112131415161718191A1B",
                        {},
                        "manufacturer data pattern holds at most 27 bytes after the company id"},
                    VendorCase{"address_either_type",
                               VendorOption::kAddress,
                               "C0:11:22:33:44:55",
                               {"0157FD0A 020007 554433 2211C0 02", kAddressParameters}},
                    VendorCase{"address_public",
                               VendorOption::kAddress,
                               "c0:11:22:33:44:55,public",
                               {"0157FD0A 020007 554433 2211C0 00", kAddressParameters}},
                    VendorCase{"address_random_index",
                               VendorOption::kAddress,
                               "C0:11:22:33:44:55,random@3",
                               {"0157FD0A 020003 554433 2211C0 01", Parameters("03", "0100")}},
                    VendorCase{"address_type_unknown",
                               VendorOption::kAddress,
                               "C0:11:22:33:44:55,static",
                               {},
                               "address type 'static': expected public or random"},
                    VendorCase{"address_dashes",
                               VendorOption::kAddress,
                               "C0-11-22-33-44-55",
                               {},
                               "expected an address AA:BB:CC:DD:EE:FF"},
                    VendorCase{"address_short",
                               VendorOption::kAddress,
                               "C0:11:22:33:44",
                               {},
                               "expected an address AA:BB:CC:DD:EE:FF"},
                    VendorCase{"index_out_of_range",
                               VendorOption::kAddress,
                               "C0:11:22:33:44:55@256",
                               {},
                               "filter index after '@' must be 0..255"},
                    VendorCase{"index_before_type",
                               VendorOption::kAddress,
                               "C0:11:22:33:44:55@3,random",
                               {},
                               "the address type goes before the index: write "
                               "C0:11:22:33:44:55,random@3"}),
    [](const testing::TestParamInfo<VendorCase>& param) { return std::string(param.param.label); });

TEST(VendorFilterCommands, IndexParametersSelectEveryFeatureTheIndexHolds) {
  // A service UUID client and manufacturer data under index 2, an address under 5.
  ZyntarScanClient client;
  ASSERT_EQ(ParseFilterOption(FilterOption::kUuid, "FE2C@2", 1, client), "");
  ble::ApcfCondition manufacturer;
  ble::ApcfCondition address;
  ASSERT_EQ(ParseVendorFilter(VendorOption::kManufacturer, "0x004C@2", 2, manufacturer), "");
  ASSERT_EQ(ParseVendorFilter(VendorOption::kAddress, "C0:11:22:33:44:55@5", 3, address), "");
  std::vector<std::string> sent;
  for (const std::vector<uint8_t>& command :
       VendorFilterCommands({manufacturer, address, manufacturer}, {client})) {
    sent.push_back(ble::ToHex(command));
  }
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], ble::ToHex(*ble::ParseHex(Parameters("02", "2400"))));
  EXPECT_EQ(sent[4], ble::ToHex(*ble::ParseHex(Parameters("05", "0100"))));
}

TEST(VendorFilterCommands, TheCapturesOwnBroadcasterAddressAdd) {
  std::ifstream file(SSC_TEST_CAPTURE, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const ble::CaptureContents capture = ble::ParseBtsnoop(bytes.data(), bytes.size());
  ASSERT_EQ(capture.error, "");
  const Bytes* captured = nullptr;
  for (const ble::CapturedCommand& command : capture.commands) {
    const ble::HciCommand decoded =
        ble::DecodeHciCommand(command.command.data(), command.command.size());
    if (decoded.kind == ble::HciCommandKind::kApcfAdd && decoded.condition &&
        decoded.condition->kind == ble::ApcfKind::kBroadcasterAddress) {
      captured = &command.command;
    }
  }
  ASSERT_NE(captured, nullptr) << "the capture has no broadcaster address add";
  ble::ApcfCondition condition;
  ASSERT_EQ(ParseVendorFilter(VendorOption::kAddress, "FC:91:5D:71:DE:1B@4", 1, condition), "");
  EXPECT_EQ(ble::ToHex(VendorFilterCommands({condition}, {}).front()), ble::ToHex(*captured));
}

}  // namespace
}  // namespace scantool
