// SPDX-License-Identifier: Apache-2.0
// The profile a capture's answers show: answers made by a table of each
// profile are read back as that profile, filters set before the capture are
// found with the places they held, answers pair with their commands by
// sub-command, and the inference stays within its bounds.

#include "profile_inference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_pairing.h"
#include "filter_set.h"
#include "scenario.h"
#include "test_hex.h"

namespace simhub {
namespace {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

HciCommand Decoded(const std::string& hex) {
  const Bytes command = Hex(hex);
  return DecodeHciCommand(command.data(), command.size());
}

// A stack's session: filtering parameters and entries of several features
// for a few indices, an index with entries only, the same entry for two
// indices, deletes (one of an index deleted already) and a read of the features.
const std::vector<std::string> kSession = {
    "01 57fd 01 ff",
    "01 57fd 10 01 00 01 2000 0000 00 80 00 0000 00 80 0000",
    "01 57fd 07 06 00 01 0600 ffff",
    "01 57fd 07 03 00 01 0d18 ffff",
    "01 57fd 10 01 00 02 2000 0000 00 80 00 0000 00 80 0000",
    "01 57fd 07 06 00 02 0600 ffff",
    "01 57fd 07 03 00 02 0f18 ffff",
    "01 57fd 07 06 00 03 4c00 ffff",
    "01 57fd 10 01 00 04 2000 0000 00 80 00 0000 00 80 0000",
    "01 57fd 07 03 00 04 0d18 ffff",
    "01 57fd 03 01 01 01",
    "01 57fd 03 01 01 01",
    "01 57fd 07 06 00 05 0600 ffff",
    "01 57fd 03 01 01 02",
    "01 57fd 07 03 00 05 1018 ffff",
};

TEST(ProfileInference, AnswersOfEachProfileReadBackAsIt) {
  const char* const kProfiles[] = {
      "after,per-feature,entries-own,any-index,absent-0x02,features-read",
      "before,per-feature,entries-own,any-index,absent-0x17,features-0x01",
      "after,shared-pool,entries-own,parameters-only,absent-ok,features-read",
      "before,shared-pool,entries-shared,parameters-only,absent-0x02,features-0x12",
      "after,per-feature,entries-shared,any-index,absent-0x17,features-read",
      "before,per-index,entries-own,any-index,absent-0x02,features-read",
      "after,per-index,entries-own,parameters-only,absent-ok,features-0x01",
  };
  FilterCapacity capacity;
  capacity.filterIndexes = 8;
  capacity.entriesPerFeature = 12;
  for (const char* name : kProfiles) {
    SCOPED_TRACE(name);
    std::string error;
    const std::optional<ControllerProfile> profile = ParseProfile(name, error);
    ASSERT_TRUE(profile) << error;
    FilterSet controller(capacity, *profile);
    ProfileInference inference;
    uint64_t frame = 100;
    for (const std::string& hex : kSession) {
      const HciCommand command = Decoded(hex);
      inference.Answered(command, controller.Apply(command), frame += 2);
    }
    const InferredController inferred = inference.Result();
    EXPECT_EQ(ProfileName(inferred.profile), ProfileName(*profile));
    EXPECT_EQ(inferred.explained, inferred.answers);
    EXPECT_TRUE(inferred.unexplained.empty());
    EXPECT_TRUE(inferred.presets.empty());
    // Each table's size as the controller has it.
    for (const InferredSize& size : inferred.sizes) {
      EXPECT_EQ(size.size, size.table == 1 ? 8U : 12U) << "table " << size.table;
    }
  }
}

// Three filters were set before the log began: two with parameters and
// entries, deleted in it (their deletes' answers show the places freed),
// and a delete of an index never set that frees nothing.
TEST(ProfileInference, FiltersSetBeforeTheCaptureAreFoundWithTheirPlaces) {
  FilterCapacity capacity;
  capacity.filterIndexes = 8;
  capacity.entriesPerFeature = 12;
  FilterSet controller(capacity, ControllerProfile{});
  const size_t manufacturer = *TableSlot(0x06);
  TablePlaces places{};
  places[manufacturer] = 3;
  controller.Preset(9, places, true);
  places[manufacturer] = 1;
  controller.Preset(10, places, true);
  const std::vector<std::string> kLog = {
      "01 57fd 07 06 00 01 0600 ffff", "01 57fd 10 01 00 01 2000 0000 00 80 00 0000 00 80 0000",
      "01 57fd 03 01 01 09",           "01 57fd 03 01 01 0b",
      "01 57fd 07 06 00 02 0600 ffff", "01 57fd 03 01 01 0a",
      "01 57fd 07 06 00 03 0600 ffff", "01 57fd 10 01 00 03 2000 0000 00 80 00 0000 00 80 0000",
  };
  ControllerProfile absentOk;
  absentOk.absentStatus = kApcfSuccess;
  FilterSet withAbsent(capacity, absentOk);
  withAbsent.Preset(9, places, true);
  ProfileInference inference;
  std::vector<Bytes> answers;
  uint64_t frame = 10;
  for (const std::string& hex : kLog) {
    const HciCommand command = Decoded(hex);
    Bytes answer = controller.Apply(command);
    // The controller answers a delete of what it never held 0x00, count unchanged.
    if (answer[0] == kApcfUnknownConnection) answer[0] = kApcfSuccess;
    answers.push_back(answer);
    inference.Answered(command, answer, frame += 2);
  }
  const InferredController inferred = inference.Result();
  EXPECT_EQ(inferred.explained, inferred.answers);
  ASSERT_EQ(inferred.presets.size(), 3U);
  EXPECT_EQ(inferred.presets[0].index, 9);
  EXPECT_TRUE(inferred.presets[0].parametersPlace);
  EXPECT_EQ(inferred.presets[1].index, 10);
  EXPECT_TRUE(inferred.presets[1].parametersPlace);
  EXPECT_EQ(inferred.presets[0].places[manufacturer] + inferred.presets[1].places[manufacturer], 4);
  EXPECT_EQ(inferred.presets[2].index, 11);
  EXPECT_FALSE(inferred.presets[2].parametersPlace);

  // A table of the inferred sizes, holding the presets, answers as the log did.
  FilterCapacity sized;
  for (const InferredSize& size : inferred.sizes) {
    if (size.table == 1) sized.filterIndexes = size.size;
    if (size.table == 6) sized.featureEntries[*ble::ApcfPatternIndex(0x06)] = size.size;
  }
  FilterSet replay(sized, inferred.profile);
  for (const PresetFilter& preset : inferred.presets) {
    replay.Preset(preset.index, preset.places, preset.parametersPlace);
  }
  for (size_t i = 0; i < kLog.size(); ++i) {
    EXPECT_EQ(ToHex(replay.Apply(Decoded(kLog[i]))), ToHex(answers[i])) << kLog[i];
  }
}

CapturedAnswer Answer(const std::string& hex, uint64_t frame) {
  CapturedAnswer answer{};
  answer.opcode = kApcfOpcode;
  answer.returnParameters = Hex(hex);
  answer.frame = frame;
  return answer;
}

// An answer pairs with the oldest waiting command of its sub-command: a log
// that begins after a command was sent skips that command's answer, and a
// command whose answer the log lost is left unanswered, not paired with the
// next command's answer.
TEST(AnswerPairing, BySubCommandOrphansSkippedAndNamed) {
  std::vector<std::pair<std::string, uint64_t>> resolved;  // Command, frame taken.
  AnswerPairing pairing([&](TimedCommand&& command, const CapturedAnswer* answer) {
    resolved.emplace_back(ToHex(command.command), answer != nullptr ? answer->frame : 0);
  });
  pairing.Answer(Answer("00 01 00 0f", 1));  // Its command was sent before the log began.
  pairing.Command({0, Hex("01 57fd 03 01 01 01"), 2});
  pairing.Command({0, Hex("01 57fd 02 00 01"), 3});  // Its answer lost.
  pairing.Command({0, Hex("01 57fd 07 06 00 01 0600 ffff"), 4});
  pairing.Answer(Answer("00 01 01 10", 5));
  pairing.Answer(Answer("00 06 00 0f", 6));
  pairing.Command({0, Hex("01 57fd 01 ff"), 7});
  pairing.Answer(Answer("01", 8));  // No sub-command byte: the oldest waiting.
  pairing.Command({0, Hex("01 57fd 02 00 01"), 9});
  pairing.Finish();
  EXPECT_EQ(resolved, (std::vector<std::pair<std::string, uint64_t>>{{"0157fd03010101", 5},
                                                                     {"0157fd020001", 0},
                                                                     {"0157fd070600010600ffff", 6},
                                                                     {"0157fd01ff", 8},
                                                                     {"0157fd020001", 0}}));
  EXPECT_EQ(pairing.Orphans(), 1U);
  EXPECT_EQ(pairing.FirstOrphanFrame(), 1U);
}

// Commands that are never answered wait in bounded number: the oldest is
// given up as each new one comes past the bound, in order.
TEST(AnswerPairing, WaitingCommandsAreBounded) {
  size_t unanswered = 0;
  uint64_t lastFrame = 0;
  bool inOrder = true;
  AnswerPairing pairing([&](TimedCommand&& command, const CapturedAnswer* answer) {
    unanswered += answer == nullptr ? 1 : 0;
    inOrder = inOrder && command.frame > lastFrame;
    lastFrame = command.frame;
  });
  const size_t sent = kMaxWaitingCommands + 100;
  for (uint64_t frame = 1; frame <= sent; ++frame) {
    pairing.Command({0, Hex("01 57fd 02 00 01"), frame});
    EXPECT_EQ(unanswered, frame > kMaxWaitingCommands ? frame - kMaxWaitingCommands : 0);
  }
  pairing.Finish();
  EXPECT_EQ(unanswered, sent);
  EXPECT_TRUE(inOrder);
}

// A hostile log whose filters outgrow any controller's table (its answers
// say success throughout) ends the inference there with a warning: each
// candidate's table stays within its bound.
TEST(ProfileInference, AnOversizedTableEndsTheInferenceWithAWarning) {
  ProfileInference inference;
  const size_t adds = kMaxInferredEntries + 8;
  for (size_t i = 0; i < adds; ++i) {
    Bytes command = Hex("01 57fd 07 06 00 01 0000 ffff");
    command[7] = static_cast<uint8_t>(i);
    command[8] = static_cast<uint8_t>(i >> 8);
    inference.Answered(DecodeHciCommand(command.data(), command.size()), Hex("00 06 00 05"),
                       10 + i);
  }
  const InferredController inferred = inference.Result();
  EXPECT_NE(inferred.warning.find("more than " + std::to_string(kMaxInferredEntries) +
                                  " entries of one table at frame " +
                                  std::to_string(10 + kMaxInferredEntries)),
            std::string::npos)
      << inferred.warning;
  EXPECT_EQ(inferred.answers, kMaxInferredEntries);
}

// A capture that begins after a command was sent, and outgrows any table:
// the load says so, names the answer skipped, and pairs the rest.
TEST(ProfileInference, ACapturesFirstPassNamesWhatItSkipsAndWhereItStopped) {
  std::vector<std::pair<bool, Bytes>> records = {
      {true, Hex("04 0e 07 01 57fd 00 01 00 0f")},  // Its command came before the log.
      {false, Hex("01 57fd 10 01 00 01 2000 0000 00 80 00 0000 00 80 0000")},
      {true, Hex("04 0e 07 01 57fd 00 01 00 0f")},
  };
  for (size_t i = 0; i <= kMaxInferredEntries; ++i) {
    Bytes command = Hex("01 57fd 07 06 00 01 0000 ffff");
    command[7] = static_cast<uint8_t>(i);
    command[8] = static_cast<uint8_t>(i >> 8);
    records.emplace_back(false, command);
    records.emplace_back(true, Hex("04 0e 07 01 57fd 00 06 00 20"));
  }
  records.emplace_back(true, Hex("04 3e 0c 02 01 00 00 010203040506 00 c8"));
  const Bytes file = CaptureFile(records);
  const ScenarioLoad load = ScenarioFromBtsnoop(file.data(), file.size());
  ASSERT_NE(load.scenario, nullptr) << load.error;
  EXPECT_NE(load.warning.find("more than " + std::to_string(kMaxInferredEntries) + " entries"),
            std::string::npos)
      << load.warning;
  EXPECT_EQ(load.scenario->orphanAnswers, 1U);
  EXPECT_EQ(load.scenario->firstOrphanFrame, 1U);
  ASSERT_EQ(load.scenario->commands.size(), kMaxInferredEntries + 2);
  EXPECT_EQ(load.scenario->commands[0].frame, 3U);  // Its own answer, not the orphan.
  EXPECT_EQ(load.scenario->commands[0].sentFrame, 2U);
  EXPECT_EQ(load.scenario->commands.back().frame, 3 + 2 * (kMaxInferredEntries + 1));
}

}  // namespace
}  // namespace simhub
