// SPDX-License-Identifier: Apache-2.0
#pragma once

// Which controller profile a capture's controller follows, taken from its
// own answers: each candidate profile replays the capture's commands on a
// table of its own and predicts every Command Complete; the profile whose
// predictions the most answers agree with is the controller's (the
// default's choices first among equals). A table's size is its first
// answer plus the places then in use, as the profile counts them.
//
// Filters set before the capture began show as deletes, answered 0x00, of
// indices the capture never added. Each is taken as a filter that was set;
// the places it held show as answers above the prediction after its
// delete, and are given to it.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "apcf_command.h"
#include "controller_profile.h"
#include "filter_set.h"

namespace simhub {

// Answers read to infer the profile, at most: past them the capture's
// commands are paired and replayed, not weighed.
constexpr size_t kMaxInferredAnswers = 4096;
// Entries each candidate's table holds, at most; an add past them ends the
// inference there, with a warning.
constexpr size_t kMaxInferredEntries = 1024;

// A filter index set before the capture began.
struct PresetFilter {
  uint8_t index = 0;
  TablePlaces places{};          // By TableSlot of FilterSet::TableOf, entries it held.
  bool parametersPlace = false;  // Its delete showed a filtering-parameters place freed.
  uint64_t frame = 0;            // Its delete.
};

// A table's size the answers showed.
struct InferredSize {
  unsigned table = 0;  // FilterSet::TableOf.
  size_t size = 0;
  uint64_t frame = 0;  // Its first answer.
};

struct InferredController {
  ControllerProfile profile;
  size_t answers = 0;    // Table answers weighed.
  size_t explained = 0;  // Those the profile predicts.
  // Why each rule took its choice, one line each.
  std::vector<std::string> evidence;
  std::vector<InferredSize> sizes;
  std::vector<PresetFilter> presets;
  // The first answers the profile does not predict: frame, and what it
  // predicted.
  std::vector<std::pair<uint64_t, std::string>> unexplained;
  // Set when the inference ended early: why.
  std::string warning;
};

class ProfileInference {
 public:
  ProfileInference();
  ~ProfileInference();

  // One command of the capture, sent at `sentFrame`, with its controller's
  // answer at `frame`.
  void Answered(const ble::HciCommand& command, const ble::Bytes& answer, uint64_t frame,
                uint64_t sentFrame = 0);
  // A command the capture holds no answer for: it changed the tables all
  // the same.
  void Unanswered(const ble::HciCommand& command);

  InferredController Result() const;

 private:
  struct Candidate;
  // Why each table rule took its choice: the answers the chosen profile and
  // the best of those choosing otherwise explain.
  void TableRuleEvidence(const Candidate& chosen, InferredController& result) const;
  // The absent delete's, read extended features' and window's choices.
  void AnswerEvidence(const Candidate& chosen, InferredController& result) const;
  std::vector<Candidate> candidates_;
  size_t weighed_ = 0;
  bool stopped_ = false;
  std::string warning_;
  // Deletes of what no candidate held, by status; the read extended
  // features answers.
  std::map<uint8_t, size_t> absentStatuses_;
  std::map<FeaturesAnswer, size_t> featureAnswers_;
  // Commands with records logged between them and their answers.
  size_t windows_ = 0;
  uint64_t firstWindowFrame_ = 0;
};

}  // namespace simhub
