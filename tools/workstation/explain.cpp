// SPDX-License-Identifier: Apache-2.0
#include "explain.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "ad_data.h"
#include "apcf_names.h"
#include "hex_text.h"
#include "scan_options.h"

namespace scantool {

using ble::ApcfCondition;
using ble::ApcfKind;
using ble::Bytes;
using ble::CompareOutcome;
using ble::Comparison;

namespace {

std::string Hex(const Bytes& bytes) { return bytes.empty() ? "(none)" : ble::ToHex(bytes); }

std::string Quoted(const Bytes& bytes) {
  return "\"" + Printable(std::string(bytes.begin(), bytes.end())) + "\"";
}

bool IsUuid(const ApcfCondition& c) {
  return c.kind == ApcfKind::kServiceUuid || c.kind == ApcfKind::kSolicitationUuid;
}

// Where the data of a service data pattern starts: after the UUID of the
// report's structure, which the pattern is meant to lead with.
size_t DataStart(const ApcfCondition& c, const Comparison& compared) {
  return c.kind == ApcfKind::kServiceData ? std::min(compared.uuidSize, c.pattern.size()) : 0;
}

// True when pattern[from...] agrees under its mask with `content` from `at`.
bool AgreesFrom(const ApcfCondition& c, size_t from, const Bytes& content, size_t at) {
  if (at > content.size() || content.size() - at < c.pattern.size() - from) return false;
  for (size_t i = from; i < c.pattern.size(); ++i) {
    if (((content[at + i - from] ^ c.pattern[i]) & c.mask[i]) != 0) return false;
  }
  return true;
}

bool AllZero(const Bytes& bytes, size_t from) {
  return from < bytes.size() && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                            bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string FieldWanted(const ApcfCondition& c) {
  if (c.kind == ApcfKind::kLocalName) return "name";
  if (c.kind == ApcfKind::kServiceData) return "service data";
  const char* solicited = c.kind == ApcfKind::kSolicitationUuid ? "solicited" : "service";
  return std::to_string(c.pattern.size() * 8) + "-bit " + solicited + " UUID";
}

std::string SwappedUuidHint(const ApcfCondition& c, const Comparison& compared) {
  const bool uuid16 = IsUuid(c) && c.pattern.size() == 2;
  const bool serviceData16 = c.kind == ApcfKind::kServiceData && compared.uuidSize == 2 &&
                             c.pattern.size() >= 2 && compared.at < 2;
  if (!uuid16 && !serviceData16) return {};
  const Bytes& got = compared.content;
  if (got.size() < 2 || c.pattern[0] == c.pattern[1] || (c.mask[0] & c.mask[1]) == 0) return {};
  if (((got[0] ^ c.pattern[1]) & c.mask[1]) != 0 || ((got[1] ^ c.pattern[0]) & c.mask[0]) != 0) {
    return {};
  }
  const std::string reported = ble::FormatUuid(Bytes(got.begin(), got.begin() + 2));
  const std::string asked = ble::FormatUuid(Bytes(c.pattern.begin(), c.pattern.begin() + 2));
  return "16-bit UUID in the wrong byte order: the report has " + reported + ", the filter " +
         asked + "; write UUIDs most significant byte first (" + reported +
         "), they are sent least significant first";
}

std::string NameHint(const ApcfCondition& c, const Comparison& compared) {
  if (c.kind != ApcfKind::kLocalName || compared.outcome != CompareOutcome::kTooShort) return {};
  std::string hint = "the name pattern " + Quoted(c.pattern) + " (" +
                     std::to_string(c.pattern.size()) + " bytes) is longer than the advertised " +
                     ble::ComparedFieldName(compared.field) + " " + Quoted(compared.content) +
                     " (" + std::to_string(compared.content.size()) +
                     "); a pattern matches only a prefix of the name";
  return hint;
}

std::string ServiceUuidHint(const ApcfCondition& c, const Comparison& compared) {
  const size_t u = compared.uuidSize;
  if (c.kind != ApcfKind::kServiceData || u == 0 || compared.content.size() < u) return {};
  const Bytes uuid(compared.content.begin(),
                   compared.content.begin() + static_cast<std::ptrdiff_t>(u));
  const std::string named = ble::ToHex(uuid) + " (" + ble::FormatUuid(uuid) + ")";
  // The UUID leads the pattern, then comes again at the start of its data.
  if (c.pattern.size() >= 2 * u && AgreesFrom(c, u, compared.content, 0) &&
      std::equal(uuid.begin(), uuid.end(), c.pattern.begin() + static_cast<std::ptrdiff_t>(u))) {
    return "the service data pattern repeats the service UUID: its data starts with " + named +
           " again; the UUID is compared already, leave it out of the data";
  }
  if (AgreesFrom(c, 0, compared.content, u)) {
    return "the service data pattern omits the service UUID: service data is compared UUID "
           "first, so start the pattern with " +
           named;
  }
  return {};
}

std::string MaskHint(const ApcfCondition& c, const Comparison& compared) {
  if (c.kind == ApcfKind::kLocalName) return {};
  const size_t from = DataStart(c, compared);
  const char* which = from != 0 ? "data mask" : "mask";
  if (AllZero(c.mask, from)) {
    return std::string("the ") + which +
           " is all 0x00, which compares no byte (a mask bit of 1 compares that bit): it only "
           "asks the report for " +
           FieldWanted(c) + " of at least " + std::to_string(c.pattern.size()) + " bytes";
  }
  const bool someZero = std::any_of(c.mask.begin() + static_cast<std::ptrdiff_t>(from),
                                    c.mask.end(), [](uint8_t b) { return b == 0; });
  if (!someZero || compared.outcome != CompareOutcome::kDiffers) return {};
  ApcfCondition inverted = c;
  for (size_t i = from; i < inverted.mask.size(); ++i) inverted.mask[i] ^= 0xFF;
  if (!AgreesFrom(inverted, 0, compared.content, 0)) return {};
  return std::string("0x00 ") + which + " bytes are ignored and 0xFF bytes compared: with the " +
         which + " inverted (" +
         ble::ToHex(Bytes(inverted.mask.begin() + static_cast<std::ptrdiff_t>(from),
                          inverted.mask.end())) +
         ") this report would match";
}

std::string HintFor(const ApcfCondition& c, const Comparison& compared) {
  for (const auto hint : {SwappedUuidHint, NameHint, ServiceUuidHint, MaskHint}) {
    std::string text = hint(c, compared);
    if (!text.empty()) return text;
  }
  return {};
}

// Pattern bytes the content fails: those differing under the mask, and
// those it lacks.
size_t Distance(const ApcfCondition& c, const Comparison& compared) {
  const Bytes& got = compared.content;
  const size_t overlap = std::min(got.size(), c.pattern.size());
  const bool masked = c.kind != ApcfKind::kLocalName;
  size_t distance = c.pattern.size() - overlap;
  for (size_t i = 0; i < overlap; ++i) {
    if (((got[i] ^ c.pattern[i]) & (masked ? c.mask[i] : 0xFF)) != 0) ++distance;
  }
  return distance;
}

struct Heard {
  std::string address;
  ble::AdvertisingData ad;
};

std::vector<NearMiss> NearestMisses(const ApcfCondition& c, const std::vector<Heard>& heard,
                                    size_t limit) {
  struct Ranked {
    bool noHint;
    size_t distance;
    size_t reach;  // Negated `at`: a later first difference is nearer.
    size_t order;
    NearMiss miss;
  };
  std::vector<Ranked> ranked;
  std::set<std::tuple<std::string, ble::ComparedField, Bytes>> seen;
  for (const Heard& report : heard) {
    for (Comparison& compared : ble::CompareCondition(c, report.ad)) {
      if (!seen.insert({report.address, compared.field, compared.content}).second) continue;
      std::string hint = HintFor(c, compared);
      const size_t distance = Distance(c, compared);
      ranked.push_back({hint.empty(), distance, SIZE_MAX - compared.at, ranked.size(),
                        NearMiss{report.address, std::move(compared), std::move(hint)}});
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.noHint, a.distance, a.reach, a.order) <
           std::tie(b.noHint, b.distance, b.reach, b.order);
  });
  std::vector<NearMiss> nearest;
  for (size_t i = 0; i < ranked.size() && i < limit; ++i)
    nearest.push_back(std::move(ranked[i].miss));
  return nearest;
}

std::string DescribeCondition(const ApcfCondition& c) {
  if (c.kind == ApcfKind::kLocalName)
    return std::string(ble::ApcfKindWords(c.kind)) + " " + Quoted(c.pattern);
  return std::string(ble::ApcfKindWords(c.kind)) + " pattern " + Hex(c.pattern) + " mask " +
         Hex(c.mask);
}

std::string DescribeMiss(const ApcfCondition& c, const NearMiss& miss) {
  const Comparison& compared = miss.comparison;
  std::string line = "    " + miss.address + " " + ble::ComparedFieldName(compared.field) + " ";
  line += c.kind == ApcfKind::kLocalName ? Quoted(compared.content) : Hex(compared.content);
  char detail[96];
  if (compared.outcome == CompareOutcome::kDiffers) {
    const uint8_t mask = c.kind == ApcfKind::kLocalName ? 0xFF : c.mask[compared.at];
    std::snprintf(detail, sizeof(detail),
                  ": byte %zu differs (pattern %02x, mask %02x, report %02x)", compared.at,
                  c.pattern[compared.at], mask, compared.content[compared.at]);
  } else {
    std::snprintf(detail, sizeof(detail), ": ends at byte %zu of the pattern's %zu", compared.at,
                  c.pattern.size());
  }
  line += detail;
  line += "\n";
  if (!miss.hint.empty()) line += "      hint: " + miss.hint + "\n";
  return line;
}

}  // namespace

std::vector<FilterExplanation> ExplainFilters(const std::vector<ZyntarScanClient>& clients,
                                              const std::vector<ble::AdvReport>& reports,
                                              size_t nearest) {
  std::vector<Heard> heard;
  heard.reserve(reports.size());
  for (const ble::AdvReport& report : reports) {
    heard.push_back({ble::FormatAddress(report.address),
                     ble::ParseAdvertisingData(report.data.data(), report.data.size())});
  }
  std::vector<std::optional<ApcfCondition>> conditions;
  std::map<uint8_t, std::vector<ApcfCondition>> byIndex;  // The hub's groups.
  for (const ZyntarScanClient& client : clients) {
    conditions.push_back(ClientCondition(client));
    if (conditions.back()) byIndex[client.filterIndex].push_back(*conditions.back());
  }
  std::vector<FilterExplanation> explanations;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (!conditions[i]) continue;
    const ApcfCondition& c = *conditions[i];
    const std::vector<ApcfCondition>& group = byIndex[c.filterIndex];
    const bool groupMatches = std::any_of(heard.begin(), heard.end(), [&group](const Heard& h) {
      return ble::AllConditionsMatch(group, h.ad);
    });
    if (groupMatches) continue;
    FilterExplanation explanation;
    explanation.client = i;
    explanation.condition = c;
    for (size_t j = 0; j < clients.size(); ++j) {
      if (j != i && conditions[j] && conditions[j]->filterIndex == c.filterIndex) {
        explanation.partners.push_back(j);
      }
    }
    explanation.matchedAlone =
        static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [&c](const Heard& h) {
          return ble::ConditionMatches(c, h.ad);
        }));
    if (explanation.matchedAlone == 0) {
      explanation.nearest = NearestMisses(c, heard, nearest);
      if (explanation.nearest.empty() && !IsUuid(c)) {
        // Nothing to compare with: the filter's own mask may still say why.
        explanation.hint = MaskHint(c, Comparison{});
      } else if (explanation.nearest.empty() && AllZero(c.mask, 0)) {
        explanation.hint =
            "the mask is all 0x00, which compares no byte: this filter matches "
            "any " +
            FieldWanted(c) + ", and no report has one";
      }
    }
    explanations.push_back(std::move(explanation));
  }
  return explanations;
}

std::string FormatExplanations(const std::vector<FilterExplanation>& explanations,
                               const std::vector<ZyntarScanClient>& clients, size_t reports) {
  std::string text;
  for (const FilterExplanation& e : explanations) {
    const ZyntarScanClient& client = clients[e.client];
    text += "filter " + std::to_string(e.client + 1) + " (" + DescribeCondition(e.condition) +
            ", filter index " + std::to_string(client.filterIndex) + ", client " +
            std::to_string(client.clientId) + ") matched none of " + std::to_string(reports) +
            " reports\n";
    if (e.matchedAlone != 0) {
      std::string others;
      for (const size_t j : e.partners)
        others += (others.empty() ? "" : ", ") + std::to_string(j + 1);
      text += "  alone it matches " + std::to_string(e.matchedAlone) +
              " reports, but under filter index " + std::to_string(client.filterIndex) +
              " a report must also match filter(s) " + others + ", and none does\n";
      continue;
    }
    if (e.nearest.empty()) {
      text += "  no report has " + FieldWanted(e.condition) + " to compare with\n";
      if (!e.hint.empty()) text += "  hint: " + e.hint + "\n";
      continue;
    }
    text += "  nearest:\n";
    for (const NearMiss& miss : e.nearest) text += DescribeMiss(e.condition, miss);
  }
  return text;
}

}  // namespace scantool
