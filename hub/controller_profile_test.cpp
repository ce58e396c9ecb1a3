// SPDX-License-Identifier: Apache-2.0
// Controller profiles: their names as the command line takes them, and each
// rule's answers on small timelines of APCF commands, the same timeline
// answered otherwise under another choice.

#include "controller_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_set.h"
#include "test_hex.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

// Each accepted text is parsed, written back in full and parsed again. The rows cover choices
// given out of rule order, rules left at their default, a status with no name of its own, and the
// ways a text is refused.
TEST(ControllerProfile, NamesReadBackAndErrorsNameTheWord) {
  struct Case {
    const char* text;
    const char* name;  // Empty: refused, with `error` in the message.
    const char* error;
  };
  const Case kCases[] = {
      {"after", "after,per-feature,entries-own,any-index,absent-0x02,features-read,window-answer",
       ""},
      {"window-either,before,shared-pool,entries-shared,parameters-only,absent-0x17,features-0x01",
       "before,shared-pool,entries-shared,parameters-only,absent-0x17,features-0x01,window-either",
       ""},
      {"per-index,absent-ok,features-0x12",
       "after,per-index,entries-own,any-index,absent-ok,features-0x12,window-answer", ""},
      {"absent-0x0C",
       "after,per-feature,entries-own,any-index,absent-0x0c,features-read,window-answer", ""},
      {"absent-0x1", "", "'absent-0x1' is no controller rule choice"},
      {"absent-0x17,absent-0x0c", "", "the absent rule is chosen twice"},
      {"before,after", "", "'after': the spaces rule is chosen twice"},
      {"before,pool", "", "'pool' is no controller rule choice"},
      {"", "", "name rule choices joined by commas"},
      {"before,", "", "name rule choices joined by commas"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<ControllerProfile> profile = ParseProfile(c.text, error);
    // An empty expected name marks a row that must be refused; the message only has to contain the
    // expected piece, not equal it.
    if (*c.name == '\0') {
      EXPECT_FALSE(profile);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(profile) << error;
    EXPECT_EQ(ProfileName(*profile), c.name);
    // The full name must parse back to the same profile, whichever order or case the text used:
    // "absent-0x0C" comes out as "absent-0x0c" and still reads as the status 0x0c.
    EXPECT_EQ(ParseProfile(ProfileName(*profile), error), profile);
  }
  EXPECT_EQ(ProfileName(ControllerProfile{}),
            "after,per-feature,entries-own,any-index,absent-0x02,features-read,window-answer");
}

// Commands, in H4, as a stack sends them.
const char kParameters1[] = "01 57fd 10 01 00 01 2000 0000 00 80 00 0000 00 80 0000";
// Differs from kParameters1 only in the filter index, the byte after the sub-command 01 and the
// action 00.
const char kParameters2[] = "01 57fd 10 01 00 02 2000 0000 00 80 00 0000 00 80 0000";
const char kDelete1[] = "01 57fd 03 01 01 01";
// Index 9 is added by no command here, so its delete asks for something not held unless a test
// presets it.
const char kDelete9[] = "01 57fd 03 01 01 09";
const char kCompany1[] = "01 57fd 07 06 00 01 0600 ffff";  // Manufacturer data of index 1.
const char kCompany2[] = "01 57fd 07 06 00 02 0600 ffff";  // The same entry for index 2.
const char kUuid1[] = "01 57fd 07 03 00 01 0d18 ffff";     // A service UUID of index 1.
// The same UUID entry as kUuid1, for index 2: it needs a second place in a per-feature table but
// the first one in a per-index table.
const char kUuid2[] = "01 57fd 07 03 00 02 0d18 ffff";
const char kReadFeatures[] = "01 57fd 01 ff";

// A table of 4 filter indices and 4 places per feature table (and in the
// pool, and per index): each step's answer under the profile named.
TEST(ControllerProfile, EachRuleAnswersItsTimeline) {
  // Steps of a case run on one table, so each answer depends on the steps before it.
  struct Step {
    const char* command;
    // Status, sub-command, action and available spaces for the commands that change a table: "00
    // 01 00 03" is success, filtering parameters, add, 3 places left. The answers to read features
    // have their own shapes.
    const char* answer;
  };
  struct Case {
    const char* label;
    const char* profile;
    std::vector<Step> steps;
  };
  // Under "before", the first add finds all 4 places free and answers 04; the delete of index 1
  // then finds 3 and answers 03, though it leaves 4, which the next add reports. Under
  // "entries-shared", the first delete still answers 03 because index 2 holds the same entry, and
  // only the second frees the place. In the last case the fifth add to index 1 finds 0 places and
  // gets 07, while index 2's own table is still whole.
  const Case kCases[] = {
      {"after: the places left once the command is done",
       "after",
       {{kParameters1, "00 01 00 03"}, {kCompany1, "00 06 00 03"}, {kDelete1, "00 01 01 04"}}},
      {"before: the places there were when the command came",
       "before",
       {{kParameters1, "00 01 00 04"},
        {kCompany1, "00 06 00 04"},
        {kDelete1, "00 01 01 03"},
        {kParameters1, "00 01 00 04"}}},
      {"per-feature: each feature counts its own",
       "per-feature",
       {{kCompany1, "00 06 00 03"}, {kUuid1, "00 03 00 03"}, {kUuid2, "00 03 00 02"}}},
      {"shared-pool: every feature's entries count together",
       "shared-pool",
       {{kCompany1, "00 06 00 03"}, {kUuid1, "00 03 00 02"}, {kUuid2, "00 03 00 01"}}},
      {"per-index: a new index's table is whole",
       "per-index",
       {{kCompany1, "00 06 00 03"},
        {kUuid1, "00 03 00 02"},
        {kUuid2, "00 03 00 03"},
        {kCompany2, "00 06 00 02"}}},
      {"entries-shared: an identical entry of another index takes no place",
       "entries-shared",
       {{kCompany1, "00 06 00 03"},
        {kCompany2, "00 06 00 03"},
        {"01 57fd 07 06 01 01 0600 ffff", "00 06 01 03"},
        {"01 57fd 07 06 01 02 0600 ffff", "00 06 01 04"}}},
      {"entries-own: the same entries take a place each",
       "entries-own",
       {{kCompany1, "00 06 00 03"}, {kCompany2, "00 06 00 02"}}},
      {"any-index: an index with entries only holds a filtering-parameters place",
       "any-index",
       {{kCompany2, "00 06 00 03"}, {kParameters1, "00 01 00 02"}}},
      {"parameters-only: it does not",
       "parameters-only",
       {{kCompany2, "00 06 00 03"}, {kParameters1, "00 01 00 03"}, {kParameters2, "00 01 00 02"}}},
      {"absent-0x02", "absent-0x02", {{kParameters1, "00 01 00 03"}, {kDelete9, "02 01 01 03"}}},
      {"absent-ok", "absent-ok", {{kParameters1, "00 01 00 03"}, {kDelete9, "00 01 01 03"}}},
      {"absent-0x0c", "absent-0x0c", {{kDelete9, "0c 01 01 04"}}},
      {"absent-0x17",
       "absent-0x17,before",
       {{kParameters1, "00 01 00 04"},
        {kDelete9, "17 01 01 03"},
        {kDelete1, "00 01 01 03"},
        {kDelete1, "17 01 01 04"}}},
      {"features-read", "features-read", {{kReadFeatures, "00 ff 02 00"}}},
      {"features-0x01", "features-0x01", {{kReadFeatures, "01"}}},
      {"features-0x12", "features-0x12", {{kReadFeatures, "12 ff"}}},
      {"a full table answers 0x07 and its count",
       "per-index,before",
       {{kCompany1, "00 06 00 04"},
        {"01 57fd 07 06 00 01 0700 ffff", "00 06 00 03"},
        {"01 57fd 07 06 00 01 0800 ffff", "00 06 00 02"},
        {"01 57fd 07 06 00 01 0900 ffff", "00 06 00 01"},
        {"01 57fd 07 06 00 01 0a00 ffff", "07 06 00 00"},
        {kCompany2, "00 06 00 04"}}},
  };
  // CapacityOf also uses entriesPerFeature for the pool and the per-index tables when their own
  // sizes are 0.
  FilterCapacity capacity;
  capacity.filterIndexes = 4;
  capacity.entriesPerFeature = 4;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string error;
    const std::optional<ControllerProfile> profile = ParseProfile(c.profile, error);
    ASSERT_TRUE(profile) << error;
    // A new set for each case, so no entry or count carries over from the case before.
    FilterSet table(capacity, *profile);
    for (const Step& step : c.steps) {
      const Bytes command = Hex(step.command);
      // The expected answer goes through Hex and ToHex as well, which brings its spacing to the
      // form of the actual one.
      EXPECT_EQ(ToHex(table.Apply(DecodeHciCommand(command.data(), command.size()))),
                ToHex(Hex(step.answer)))
          << step.command;
    }
  }
}

// A filter set before the capture began answers its delete with success and
// frees the places it held.
TEST(ControllerProfile, APresetFilterHoldsItsPlacesUntilDeleted) {
  FilterCapacity capacity;
  capacity.filterIndexes = 4;
  capacity.entriesPerFeature = 4;
  FilterSet table(capacity, ControllerProfile{});
  TablePlaces places{};
  // Two places of the manufacturer data table, sub-command 0x06, are taken by entries whose
  // contents are not known, only their number.
  places[*TableSlot(0x06)] = 2;
  // Index 9 also takes a filtering-parameters place, as the last argument says.
  table.Preset(9, places, true);
  const auto apply = [&table](const char* hex) {
    const Bytes command = Hex(hex);
    return ToHex(table.Apply(DecodeHciCommand(command.data(), command.size())));
  };
  // 4 places less the 2 preset and the 1 just added leave 1.
  EXPECT_EQ(apply(kCompany1), "00060001");
  EXPECT_EQ(apply(kDelete9), "00010103");  // Index 1 holds entries only: it counts.
  // The delete gave back the 2 preset places, so the two company entries leave 2 of 4.
  EXPECT_EQ(apply(kCompany2), "00060002");
  // Index 9 is gone, so its second delete gets the default absent status 0x02. Indices 1 and 2
  // hold entries only, yet each takes a filtering-parameters place, which leaves 2 of 4.
  EXPECT_EQ(apply(kDelete9), "02010102");
}

}  // namespace
}  // namespace simhub
