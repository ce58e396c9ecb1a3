// SPDX-License-Identifier: Apache-2.0
#include "profile_inference.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <utility>

#include "hex_text.h"

namespace simhub {

using namespace ble;  // NOLINT(google-build-using-namespace): the codecs' vocabulary.

namespace {

constexpr uint8_t kParameters = static_cast<uint8_t>(ApcfSubCommand::kFilterParameters);
constexpr size_t kMaxUnexplainedKept = 16;

FilterCapacity InferenceCapacity() {
  FilterCapacity capacity;
  capacity.filterIndexes = 256;
  capacity.entriesPerFeature = kMaxInferredEntries;
  return capacity;
}

bool IsTableCommand(const HciCommand& command) {
  return command.kind == HciCommandKind::kApcfAdd || command.kind == HciCommandKind::kApcfDelete ||
         command.kind == HciCommandKind::kApcfClear;
}

// Every candidate, the default's choices first among equals.
std::vector<ControllerProfile> CandidateProfiles() {
  std::vector<ControllerProfile> profiles;
  for (const SpacesCounted counted : {SpacesCounted::kAfter, SpacesCounted::kBefore}) {
    for (const TableLayout tables :
         {TableLayout::kPerFeature, TableLayout::kSharedPool, TableLayout::kPerIndex}) {
      for (const bool shared : {false, true}) {
        // A per-index table holds one index's entries: none to share.
        if (shared && tables == TableLayout::kPerIndex) continue;
        for (const bool entryOnly : {true, false}) {
          ControllerProfile profile;
          profile.counted = counted;
          profile.tables = tables;
          profile.sharedEntries = shared;
          profile.entryOnlyIndexesCount = entryOnly;
          profiles.push_back(profile);
        }
      }
    }
  }
  return profiles;
}

}  // namespace

struct ProfileInference::Candidate {
  explicit Candidate(const ControllerProfile& p) : profile(p), sim(InferenceCapacity(), p) {}

  struct Table {
    bool based = false;
    long offset = 0;  // Its size less the places filters set before the capture still hold.
    // Its first answer's size, with the places given to those filters since:
    // answers no rule explains move the offset, not the size.
    long size = 0;
    uint64_t frame = 0;
    std::vector<uint8_t> pending;  // Presets deleted since its last answer.
  };

  // Returns false when the candidate's table cannot follow the capture.
  bool Weigh(const HciCommand& command, const Bytes& answer, uint64_t frame) {
    const bool tableAnswer =
        IsTableCommand(command) && answer.size() >= 4 && answer[1] == command.subCommand;
    if (!tableAnswer) {
      sim.Apply(command);
      return true;
    }
    const uint8_t index = command.allIndexes ? 0 : command.filterIndex;
    const bool ok = answer[0] == kApcfSuccess;
    const bool parametersDelete = command.kind == HciCommandKind::kApcfDelete && !command.condition;
    const bool preset =
        parametersDelete && ok && !seen[index] && sim.ParametersOf(index) == nullptr;
    if (command.kind != HciCommandKind::kApcfClear) seen.set(index);
    const unsigned key = FilterSet::TableOf(profile, command.subCommand, index);
    const long before = static_cast<long>(sim.InUse(key));
    uint8_t status = kApcfSuccess;
    if (preset) {
      presets[index] = {index, {}, false, frame};
    } else {
      status = sim.Apply(command)[0];
      if (status == kApcfTableFull) return false;
    }
    const long after = static_cast<long>(sim.InUse(key));
    const bool countedBefore = profile.counted == SpacesCounted::kBefore;
    if (preset && !countedBefore) AddPending(index);
    if (!ok) return true;
    if (status != kApcfSuccess) ++absentStatuses[kApcfSuccess];
    ++answers;
    Table& t = tables[key];
    const long value = answer[3] + (countedBefore ? before : after);
    if (!t.based) {
      t.based = true;
      t.offset = value;
      t.size = value;
      t.frame = frame;
      ++explained;
    } else {
      long d = value - t.offset;
      const std::optional<size_t> slot = TableSlot(key);
      if (d > 0 && !t.pending.empty() && slot) {
        if (key == kParameters) {
          const size_t freed = std::min(static_cast<size_t>(d), t.pending.size());
          for (size_t i = 0; i < freed; ++i) presets[t.pending[i]].parametersPlace = true;
          t.offset += static_cast<long>(freed);
          t.size += static_cast<long>(freed);
          d -= static_cast<long>(freed);
        } else {
          uint16_t& places = presets[t.pending.front()].places[*slot];
          places = static_cast<uint16_t>(places + d);
          t.offset += d;
          t.size += d;
          d = 0;
        }
      }
      if (d == 0) {
        ++explained;
      } else {
        if (unexplained.size() < kMaxUnexplainedKept) {
          unexplained.emplace_back(frame, "answered " + ToHex(answer) + ", " +
                                              std::to_string(answer[3]) + " spaces; predicted " +
                                              std::to_string(static_cast<long>(answer[3]) - d));
        }
        t.offset += d;
      }
    }
    t.pending.clear();
    if (preset && countedBefore) AddPending(index);
    return true;
  }

  void AddPending(uint8_t index) {
    tables[kParameters].pending.push_back(index);
    for (auto& [key, table] : tables) {
      if (key != kParameters && table.based) table.pending.push_back(index);
    }
  }

  ControllerProfile profile;
  FilterSet sim;
  std::map<unsigned, Table> tables;
  std::map<uint8_t, PresetFilter> presets;
  std::bitset<256> seen;
  size_t explained = 0;
  size_t answers = 0;
  std::vector<std::pair<uint64_t, std::string>> unexplained;
  std::map<uint8_t, size_t> absentStatuses;  // Deletes of what it did not hold, answered 0x00.
};

ProfileInference::ProfileInference() {
  for (const ControllerProfile& profile : CandidateProfiles()) candidates_.emplace_back(profile);
}

ProfileInference::~ProfileInference() = default;

void ProfileInference::Answered(const HciCommand& command, const Bytes& answer, uint64_t frame,
                                uint64_t sentFrame) {
  if (sentFrame != 0 && frame > sentFrame + 1 && windows_++ == 0) firstWindowFrame_ = sentFrame;
  if (command.kind == HciCommandKind::kApcfReadFeatures && !answer.empty()) {
    if (answer[0] == kApcfSuccess) {
      ++featureAnswers_[FeaturesAnswer::kFeatures];
    } else if (answer[0] == kApcfUnknownCommand && answer.size() == 1) {
      ++featureAnswers_[FeaturesAnswer::kUnknownShort];
    } else if (answer[0] == kApcfInvalidParameters) {
      ++featureAnswers_[FeaturesAnswer::kInvalid];
    }
  }
  // A delete answered with an error: of what the controller did not hold.
  if (command.kind == HciCommandKind::kApcfDelete && answer.size() >= 2 &&
      answer[1] == command.subCommand && answer[0] != kApcfSuccess) {
    ++absentStatuses_[answer[0]];
  }
  if (stopped_) return;
  if (weighed_ == kMaxInferredAnswers) {
    stopped_ = true;
    warning_ = "the controller profile is inferred from the capture's first " +
               std::to_string(kMaxInferredAnswers) + " APCF answers, up to frame " +
               std::to_string(frame);
    return;
  }
  ++weighed_;
  for (Candidate& candidate : candidates_) {
    if (!candidate.Weigh(command, answer, frame)) {
      stopped_ = true;
      warning_ = "the capture's filters hold more than " + std::to_string(kMaxInferredEntries) +
                 " entries of one table at frame " + std::to_string(frame) +
                 "; the controller profile is inferred from the answers before it";
      return;
    }
  }
}

void ProfileInference::Unanswered(const HciCommand& command) {
  if (stopped_) return;
  for (Candidate& candidate : candidates_) candidate.sim.Apply(command);
}

namespace {

// A profile's choice of each rule, in ProfileName's order.
std::vector<std::string> Choices(const ControllerProfile& profile) {
  std::vector<std::string> choices;
  std::istringstream names(ProfileName(profile));
  for (std::string name; std::getline(names, name, ',');) choices.push_back(name);
  return choices;
}

// The table rules the candidates differ on, as ProfileName orders them.
constexpr const char* kTableRules[] = {"spaces", "tables", "entries", "indices"};
constexpr size_t kEntriesRule = 2;

template <typename Count>
std::pair<uint8_t, size_t> Most(const std::map<Count, size_t>& counts) {
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  return {static_cast<uint8_t>(most->first), most->second};
}

}  // namespace

void ProfileInference::TableRuleEvidence(const Candidate& chosen,
                                         InferredController& result) const {
  const std::vector<std::string> mine = Choices(chosen.profile);
  for (size_t rule = 0; rule < std::size(kTableRules); ++rule) {
    // The best of the profiles that choose otherwise on this rule alone (a
    // per-index table has no entries to share: either entries choice stands).
    std::string other;
    size_t otherExplained = 0;
    for (const Candidate& c : candidates_) {
      const std::vector<std::string> theirs = Choices(c.profile);
      if (theirs[rule] == mine[rule]) continue;
      bool alike = true;
      for (size_t r = 0; r < std::size(kTableRules); ++r) {
        const bool perIndex = theirs[1] == "per-index" || mine[1] == "per-index";
        if (r != rule && theirs[r] != mine[r] && !(r == kEntriesRule && perIndex)) alike = false;
      }
      if (alike && (other.empty() || c.explained > otherExplained)) {
        other = theirs[rule];
        otherExplained = c.explained;
      }
    }
    std::string line = std::string(kTableRules[rule]) + ": " + mine[rule] + ", " +
                       std::to_string(chosen.explained) + " of " + std::to_string(chosen.answers) +
                       " table answers fit";
    if (!other.empty()) line += " (" + other + ": " + std::to_string(otherExplained) + ")";
    result.evidence.push_back(line);
  }
}

void ProfileInference::AnswerEvidence(const Candidate& chosen, InferredController& result) const {
  // Absent deletes: the status most of them got.
  std::map<uint8_t, size_t> absent = absentStatuses_;
  for (const auto& [status, count] : chosen.absentStatuses) absent[status] += count;
  if (absent.empty()) {
    result.evidence.emplace_back("absent: absent-0x02, no delete of what was not held (default)");
  } else {
    const auto [status, count] = Most(absent);
    result.profile.absentStatus = status;
    char line[160];
    std::snprintf(line, sizeof(line),
                  "absent: %s, %zu deletes of what was not held answered 0x%02x",
                  Choices(result.profile)[4].c_str(), count, static_cast<unsigned>(status));
    result.evidence.emplace_back(line);
  }
  if (featureAnswers_.empty()) {
    result.evidence.emplace_back("features: features-read, not read (default)");
  } else {
    result.profile.features = static_cast<FeaturesAnswer>(Most(featureAnswers_).first);
    static const char* const kNames[] = {"features-read, answered 0x00 with the features",
                                         "features-0x01, answered 01 alone",
                                         "features-0x12, answered 0x12"};
    result.evidence.push_back(std::string("features: ") +
                              kNames[static_cast<size_t>(result.profile.features)]);
  }
  // What the phone delivered between a command and its answer passed the
  // filters before or after it: a window holding nothing changes nothing.
  if (windows_ != 0) {
    result.profile.windowEitherSide = true;
    result.evidence.push_back("window: window-either, " + std::to_string(windows_) +
                              " commands with records before their Command Complete, the first "
                              "sent at frame " +
                              std::to_string(firstWindowFrame_));
  } else {
    result.evidence.emplace_back(
        "window: window-answer, every command answered in its next record");
  }
}

InferredController ProfileInference::Result() const {
  InferredController result;
  result.warning = warning_;
  const Candidate& chosen = *std::max_element(
      candidates_.begin(), candidates_.end(),
      [](const Candidate& a, const Candidate& b) { return a.explained < b.explained; });
  result.profile = chosen.profile;
  result.answers = chosen.answers;
  result.explained = chosen.explained;
  result.unexplained = chosen.unexplained;
  TableRuleEvidence(chosen, result);
  AnswerEvidence(chosen, result);
  for (const auto& [key, table] : chosen.tables) {
    if (table.based) result.sizes.push_back({key, static_cast<size_t>(table.size), table.frame});
  }
  for (const auto& [index, preset] : chosen.presets) result.presets.push_back(preset);
  return result;
}

}  // namespace simhub
