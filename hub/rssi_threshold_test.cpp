// SPDX-License-Identifier: Apache-2.0
// The filter engine's RSSI thresholds at their boundaries: a report at
// exactly the high threshold is found (immediate or on-found delivery), one
// at exactly the low threshold is kept, one a dBm below either is not: the
// thresholds are "at least", as Android's scan settings read them.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "filter_set.h"
#include "test_hex.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

// Whether the filter passes each report of `rssis`, in order, from one
// device, after the filtering parameters `parameters` (index 1, no feature).
std::vector<bool> Passed(const std::string& parameters, const std::vector<int>& rssis) {
  FilterSet set;
  const Bytes command = Hex(parameters);
  EXPECT_EQ(set.Apply(DecodeHciCommand(command.data(), command.size())).at(0), kApcfSuccess);
  Bytes raw;
  AppendAdStructure(raw, kAdCompleteName, {'T'});
  const AdvertisingData ad = ParseAdvertisingData(raw.data(), raw.size());
  const std::array<uint8_t, 6> address = {1, 2, 3, 4, 5, 6};
  std::vector<bool> passed;
  passed.reserve(rssis.size());
  for (const int rssi : rssis) {
    passed.push_back(set.Passes({ad, &address, 1, static_cast<int8_t>(rssi)}));
  }
  return passed;
}

TEST(RssiThresholds, AReportAtAThresholdPasses) {
  // High -60 dBm (c4), low -75 dBm (b5).
  const char* kImmediate = "0157fd10 01 00 01 0000 0000 00 c4 00 0000 00 b5 0000";
  const char* kOnFound = "0157fd10 01 00 01 0000 0000 00 c4 01 f401 01 b5 1027";
  EXPECT_EQ(Passed(kImmediate, {-61, -60, -59, -75, -127, 126}),
            (std::vector<bool>{false, true, true, false, false, true}));
  // Not found below high; found at high; kept down to low, lost below it;
  // then found again only at high.
  EXPECT_EQ(Passed(kOnFound, {-61, -60, -75, -76, -75, -61, -60}),
            (std::vector<bool>{false, true, true, false, false, false, true}));
}

}  // namespace
}  // namespace simhub
