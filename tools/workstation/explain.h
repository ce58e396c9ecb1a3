// SPDX-License-Identifier: Apache-2.0
#pragma once

// --explain and the warnings about filters that catch too much: what the
// hub's filters do with a scenario's reports. The filters are the hub's
// table as it decoded what the library sent (the scan start's filters, the
// raw commands), each tied to the option it came from, so that values are
// shown as the user typed them, the bytes on the wire beside.
//
// Reports are taken one at a time, and what is kept is bounded: counts, the
// nearest few misses of each filter, and the counts of the corrections the
// hints propose, each tried on every report, so that a hint is printed only
// when its corrected filter matches reports, with how many.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "adv_report.h"
#include "advertiser_pairing.h"
#include "apcf_command.h"
#include "apcf_match.h"
#include "filter_set.h"
#include "scan_options.h"
#include "verify.h"

namespace scantool {

// Where a filter of the hub's table came from.
struct FilterSource {
  enum class Kind : uint8_t { kOption, kVendor, kRaw, kOther };
  Kind kind = Kind::kOther;                   // kOther: a capture's command, or one not known.
  FilterOption option = FilterOption::kUuid;  // kOption.
  std::string vendorOption;                   // kVendor: "--manufacturer", "--address".
  std::string text;                           // The option's value, or the raw hex, as typed.
  size_t number = 0;                          // 1, 2, ... among the options, or the raw commands.
};

struct TableEntry {
  ble::ApcfCondition condition;  // As the hub decoded it.
  FilterSource source;
};

struct TableIndex {
  uint8_t index = 0;
  std::optional<ble::ApcfFilterParameters> parameters;
  std::vector<TableEntry> entries;
};

// A --manufacturer or --address filter as typed, and the condition sent for it.
struct TypedVendorFilter {
  std::string option;  // "--manufacturer", "--address".
  std::string text;
  ble::ApcfCondition condition;
};

// The hub's table, as the link told the commands it applied, with each
// entry tied to its source: the table's scan start filters are one per
// `typed` option in order; `vendor` the filters sent as APCF commands after
// it; `raw` the --raw commands' hex as typed.
std::vector<TableIndex> TieFilters(const SentFilters& table, const std::vector<TypedFilter>& typed,
                                   const std::vector<TypedVendorFilter>& vendor,
                                   const std::vector<std::string>& raw);

struct Share {
  uint64_t reports = 0;
  uint64_t devices = 0;
  bool moreDevices = false;  // `devices` is a floor: past it they are not told apart.
};

// A likely cause: `option` is the corrected filter, tried on the reports
// (`share` of them match it); empty for a note that proposes none.
struct Hint {
  std::string text;
  std::string option;
  Share share;  // On their own data.
  // As the hub delivers them for the corrected filter: with the matched
  // advertisers' other PDUs.
  std::optional<Share> delivered;
};

struct NearMiss {
  std::string address;         // "C0:11:22:33:44:55".
  ble::Comparison comparison;  // The report's nearest piece and how it fails.
};

struct EntryResult {
  Share alone;  // Reports the entry matches by itself.
  std::optional<Share>
      aloneDelivered;             // The same as the hub would deliver them; index of one: none.
  std::vector<NearMiss> nearest;  // Nearest first; empty when no report has the field.
  std::vector<Hint> hints;        // Most reports first.
};

struct IndexResult {
  Share passed;                      // By the index, as the hub's rule decides.
  std::vector<EntryResult> entries;  // Beside TableIndex::entries.
  std::string wide;                  // Why the index catches too much; empty: it does not.
};

class FilterCheck {
 public:
  // At most `nearest` misses per entry, one per device and content.
  explicit FilterCheck(std::vector<TableIndex> table, size_t nearest = 3);
  ~FilterCheck();
  FilterCheck(const FilterCheck&) = delete;
  FilterCheck& operator=(const FilterCheck&) = delete;

  // One report the hub heard, in the timeline's order. It must stay valid
  // until Results: an advertiser's PDU may wait there for its other one (a
  // bounded few, as in the hub).
  void Take(const simhub::TimedReport& report);

  // What each index passed, and the reports heard, as the hub judged them
  // while it played: no index is judged again. Call before the first Take.
  void UseHubTallies(const simhub::FilterTallies& tallies);

  const std::vector<TableIndex>& Table() const { return table_; }
  Share Heard() const;
  // Beside Table(); after the last report.
  std::vector<IndexResult> Results() const;

 private:
  struct State;
  std::vector<TableIndex> table_;
  std::unique_ptr<State> state_;
};

// One "warning: ..." line per index that catches too much; empty for none.
std::string FormatWarnings(const FilterCheck& check, const std::vector<IndexResult>& results);

// The same from what the hub's filters decided as they judged the scan's
// reports, without reading them again: `table` as the hub held it, and its
// tallies.
std::string FormatWarnings(const std::vector<TableIndex>& table,
                           const simhub::FilterTallies& tallies);

// For each entry of an index that passed nothing, why; empty when every
// index passed a report.
std::string FormatExplanations(const FilterCheck& check, const std::vector<IndexResult>& results);

}  // namespace scantool
