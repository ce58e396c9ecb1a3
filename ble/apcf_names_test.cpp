// SPDX-License-Identifier: Apache-2.0
// The APCF name table: each value named once, and every pattern sub-command's
// feature bit named too (the tool's text and the codec look them up).

#include "apcf_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ble {
namespace {

TEST(ApcfNames, EachValueAndKeyOnce) {
  std::set<std::string> keys;
  for (const ApcfSubCommandName& name : kApcfSubCommandNames) {
    EXPECT_EQ(FindApcfSubCommand(static_cast<uint8_t>(name.value)), &name) << name.key;
    EXPECT_TRUE(keys.insert(name.key).second) << name.key;
  }
  keys.clear();
  for (const ApcfFeature& name : kApcfFeatures) {
    EXPECT_EQ(FindApcfFeature(name.bit), &name) << name.key;
    EXPECT_TRUE(keys.insert(name.key).second) << name.key;
  }
  for (const ApcfActionName& name : kApcfActionNames) {
    EXPECT_EQ(FindApcfAction(static_cast<uint8_t>(name.value)), &name) << name.key;
  }
  EXPECT_EQ(FindApcfSubCommand(0x0A), nullptr);
  EXPECT_EQ(FindApcfAction(0x03), nullptr);
}

TEST(ApcfNames, EveryPatternKindHasItsFeatureInWords) {
  struct Case {
    ApcfKind kind;
    const char* words;
  };
  for (const Case& c :
       {Case{ApcfKind::kBroadcasterAddress, "broadcaster address"},
        Case{ApcfKind::kServiceUuid, "service UUID"},
        Case{ApcfKind::kSolicitationUuid, "solicitation UUID"},
        Case{ApcfKind::kLocalName, "local name"},
        Case{ApcfKind::kManufacturerData, "manufacturer data"},
        Case{ApcfKind::kServiceData, "service data"}, Case{ApcfKind::kAdType, "AD type"}}) {
    EXPECT_STREQ(ApcfKindWords(c.kind), c.words);
    ASSERT_NE(FindApcfFeature(FeatureBit(c.kind)), nullptr) << c.words;
  }
}

}  // namespace
}  // namespace ble
