// SPDX-License-Identifier: Apache-2.0
#include "controller_profile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <vector>

namespace simhub {

namespace {

// One rule: its name, its choices' names and what each means, and how a
// choice reads and sets a profile.
struct Choice {
  const char* name;
  const char* meaning;
};
struct Rule {
  const char* name;
  std::vector<Choice> choices;
  // The position in `choices` of the profile's choice, or -1 when the profile holds a value that
  // no named choice stands for; only the absent rule can return that.
  int (*get)(const ControllerProfile&);
  void (*set)(ControllerProfile&, int);
};

// The absent rule's named choices' statuses, in their order.
constexpr uint8_t kAbsentStatuses[] = {0x02, 0x00, 0x17};

// "absent-0xNN": the status NN.
std::optional<uint8_t> AbsentStatusOf(const std::string& word) {
  constexpr char kPrefix[] = "absent-0x";
  // Without the terminator that sizeof counts: 9 characters, so a whole word has exactly 11.
  constexpr size_t kPrefixSize = sizeof(kPrefix) - 1;
  if (word.size() != kPrefixSize + 2 || word.compare(0, kPrefixSize, kPrefix) != 0) {
    return std::nullopt;
  }
  const std::string digits = word.substr(kPrefixSize);
  // Both digits are checked before std::stoul, which would throw on a word such as "absent-0xzz"
  // and would stop early at "absent-0x1z". The casts matter because std::isxdigit is undefined for
  // negative char values.
  if (std::isxdigit(static_cast<unsigned char>(digits[0])) == 0 ||
      std::isxdigit(static_cast<unsigned char>(digits[1])) == 0) {
    return std::nullopt;
  }
  return static_cast<uint8_t>(std::stoul(digits, nullptr, 16));
}

// The order of the rules is the order of the words in ProfileName. Within a rule that casts to an
// enum, the order of the choices must follow the enumerators' values, since the position is cast
// straight to the enum and back; the absent rule's must follow kAbsentStatuses.
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> kRules = {
      {"spaces",
       {{"after", "available spaces counted after the command"},
        {"before", "available spaces counted before the command"}},
       [](const ControllerProfile& p) { return static_cast<int>(p.counted); },
       [](ControllerProfile& p, int c) { p.counted = static_cast<SpacesCounted>(c); }},
      {"tables",
       {{"per-feature", "one table per feature"},
        {"shared-pool", "one pool every feature's entries share"},
        {"per-index", "one table per filter index"}},
       [](const ControllerProfile& p) { return static_cast<int>(p.tables); },
       [](ControllerProfile& p, int c) { p.tables = static_cast<TableLayout>(c); }},
      {"entries",
       {{"entries-own", "every entry takes a place"},
        {"entries-shared", "identical entries of different indices share a place"}},
       [](const ControllerProfile& p) { return p.sharedEntries ? 1 : 0; },
       [](ControllerProfile& p, int c) { p.sharedEntries = c == 1; }},
      {"indices",
       {{"any-index", "an index with entries only takes a filtering-parameters place"},
        {"parameters-only", "only indices with filtering parameters take one"}},
       [](const ControllerProfile& p) { return p.entryOnlyIndexesCount ? 0 : 1; },
       [](ControllerProfile& p, int c) { p.entryOnlyIndexesCount = c == 0; }},
      {"absent",
       {{"absent-0x02", "a delete of what is not held answers 0x02, count unchanged"},
        {"absent-ok", "it answers 0x00"},
        {"absent-0x17", "it answers 0x17 (absent-0xNN: any other status NN)"}},
       [](const ControllerProfile& p) {
         // 0x02 is found at 0, 0x00 at 1 and 0x17 at 2; a status such as 0x0c is not found and
         // gives -1.
         const auto* const at =
             std::find(std::begin(kAbsentStatuses), std::end(kAbsentStatuses), p.absentStatus);
         return at == std::end(kAbsentStatuses)
                    ? -1
                    : static_cast<int>(at - std::begin(kAbsentStatuses));
       },
       [](ControllerProfile& p, int c) { p.absentStatus = kAbsentStatuses[c]; }},
      {"features",
       {{"features-read", "read extended features answers 0x00 with the features"},
        {"features-0x01", "it answers 0x01 alone"},
        {"features-0x12", "it answers 0x12"}},
       [](const ControllerProfile& p) { return static_cast<int>(p.features); },
       [](ControllerProfile& p, int c) { p.features = static_cast<FeaturesAnswer>(c); }},
      {"window",
       {{"window-answer", "a command takes effect at its Command Complete"},
        {"window-either",
         "a report between a command and its Command Complete passes if the filters before or "
         "after it pass it"}},
       [](const ControllerProfile& p) { return p.windowEitherSide ? 1 : 0; },
       [](ControllerProfile& p, int c) { p.windowEitherSide = c == 1; }},
  };
  return kRules;
}

}  // namespace

// Two profiles are equal when their names are. A field that no rule reads would therefore be
// ignored here, so a new field needs its rule in Rules().
bool ControllerProfile::operator==(const ControllerProfile& other) const {
  return ProfileName(*this) == ProfileName(other);
}

std::string ProfileName(const ControllerProfile& profile) {
  std::string name;
  for (const Rule& rule : Rules()) {
    if (!name.empty()) name += ',';
    const int choice = rule.get(profile);
    // Only the absent rule gives a negative choice. Its status is written as two lower-case hex
    // digits, the form AbsentStatusOf reads back, so the name still parses to the same profile.
    if (choice < 0) {
      char absent[16];
      std::snprintf(absent, sizeof(absent), "absent-0x%02x",
                    static_cast<unsigned>(profile.absentStatus));
      name += absent;
      continue;
    }
    name += rule.choices[static_cast<size_t>(choice)].name;
  }
  return name;
}

std::optional<ControllerProfile> ParseProfile(const std::string& text, std::string& error) {
  ControllerProfile profile;
  // One flag per rule, at the rule's position in Rules(), to refuse a second choice of the same
  // rule even when it repeats the first.
  std::vector<bool> named(Rules().size(), false);
  std::istringstream words(text);
  // Words may come in any order, as each is looked up in every rule until one knows it. An empty
  // word between two commas matches no choice and is refused below.
  for (std::string word; std::getline(words, word, ',');) {
    bool known = false;
    for (size_t r = 0; r < Rules().size() && !known; ++r) {
      const Rule& rule = Rules()[r];
      const std::optional<uint8_t> absent =
          std::string(rule.name) == "absent" ? AbsentStatusOf(word) : std::nullopt;
      // A numeric absent status is taken on the first pass, before any name is compared. So
      // "absent-0x17" is stored as the status 0x17, and "absent-0x00" is accepted too, though
      // ProfileName then writes it as "absent-ok".
      for (size_t c = 0; c < rule.choices.size() || (absent && c == 0); ++c) {
        if (!absent && word != rule.choices[c].name) continue;
        if (named[r]) {
          error = std::string("'") + word + "': the " + rule.name + " rule is chosen twice";
          return std::nullopt;
        }
        named[r] = true;
        if (absent) {
          profile.absentStatus = *absent;
        } else {
          rule.set(profile, static_cast<int>(c));
        }
        known = true;
        break;
      }
    }
    if (!known) {
      error = "'" + word + "' is no controller rule choice (see --controller help)";
      return std::nullopt;
    }
  }
  // std::getline yields no word for an empty text and no last empty word after a trailing comma,
  // so the loop lets "" and "before," through and they are caught here.
  if (text.empty() || text.back() == ',') {
    error = "'" + text + "': name rule choices joined by commas (see --controller help)";
    return std::nullopt;
  }
  return profile;
}

std::string ProfileHelp() {
  const ControllerProfile defaults;
  std::string help;
  for (const Rule& rule : Rules()) {
    help += std::string(rule.name) + ":\n";
    for (size_t c = 0; c < rule.choices.size(); ++c) {
      std::string name = rule.choices[c].name;
      if (static_cast<int>(c) == rule.get(defaults)) name += " (default)";
      // Pads the name to 26 columns so the meanings line up; the maximum keeps a longer name from
      // being cut.
      name.resize(std::max<size_t>(name.size(), 26), ' ');
      help += "  " + name + rule.choices[c].meaning + "\n";
    }
  }
  return help;
}

}  // namespace simhub
