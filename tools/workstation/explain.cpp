// SPDX-License-Identifier: Apache-2.0
#include "explain.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <tuple>
#include <utility>

#include "ad_data.h"
#include "apcf_names.h"
#include "hex_text.h"

namespace scantool {

using ble::ApcfCondition;
using ble::ApcfKind;
using ble::Bytes;
using ble::CompareOutcome;
using ble::Comparison;

namespace {

// Devices heard: past this many, the count stops growing (a capture of a
// crowded room stays bounded). The hub's tallies count them the same way,
// so that the warnings read the same from either.
constexpr size_t kMaxDevicesCounted = simhub::kMaxHeardDevices;
// The same, per filter and per correction (a name pattern tries each of its
// prefixes); past it the count is shown as a floor.
constexpr size_t kMaxDevicesPerCount = simhub::kMaxTalliedDevices;
// Corrections keyed by what reports hold (a name's case, a service UUID).
constexpr size_t kMaxKeyed = 64;

// The Bluetooth base UUID, 00000000-0000-1000-8000-00805F9B34FB, as sent
// (least significant byte first), without the 32 bits that vary.
constexpr uint8_t kBaseUuidLow[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00,
                                      0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

using simhub::DeviceKey;

struct Counter {
  uint64_t reports = 0;
  std::set<uint64_t> devices;
  bool full = false;
  void Note(uint64_t device) {
    ++reports;
    if (devices.size() < kMaxDevicesPerCount) {
      devices.insert(device);
    } else if (devices.count(device) == 0) {
      full = true;
    }
  }
  Share Get() const { return {reports, devices.size(), full}; }
};

using ble::ApcfFeature;
using ble::ApcfPatternForm;

// The row of a condition's feature. Every condition held has one (the hub
// refuses a sub-command without); another reads as a feature of no form.
const ApcfFeature& RowOf(const ApcfCondition& c) {
  static constexpr ApcfFeature kNoRow = [] {
    ApcfFeature row{};
    row.key = row.title = row.option = "";
    row.words = "filter";
    row.comparedWithData = true;
    row.masked = true;
    return row;
  }();
  const ApcfFeature* row = ble::FindApcfPatternFeature(c.kind);
  return row != nullptr ? *row : kNoRow;
}

ApcfPatternForm FormOf(const ApcfCondition& c) { return RowOf(c).form; }

bool Tries(const ApcfCondition& c, ble::ApcfMistake mistake) {
  return (RowOf(c).mistakes & mistake) != 0;
}

bool IsUuid(const ApcfCondition& c) {
  return FormOf(c) == ApcfPatternForm::kListedUuid || FormOf(c) == ApcfPatternForm::kSolicitedUuid;
}

bool AllZero(const Bytes& bytes, size_t from) {
  return from < bytes.size() && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                            bytes.end(), [](uint8_t b) { return b == 0; });
}

bool AllFf(const Bytes& bytes, size_t from) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
                     bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

Bytes Reversed(const Bytes& bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

Bytes Slice(const Bytes& bytes, size_t from, size_t to = SIZE_MAX) {
  from = std::min(from, bytes.size());
  to = std::min(to, bytes.size());
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)));
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const Bytes& bytes) {
  return "\"" + Printable(std::string(bytes.begin(), bytes.end())) + "\"";
}

std::string Hex(const Bytes& bytes) { return bytes.empty() ? "(none)" : ble::ToHex(bytes); }

// Where the data of a service data pattern starts: after its 16-bit UUID,
// the one UUID size an option writes.
constexpr size_t kServiceDataUuid = 2;

std::string Counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string ShareText(const Share& share) {
  return Counted(share.reports, "report") + " of " + (share.moreDevices ? "at least " : "") +
         Counted(share.devices, "device");
}

// --- The condition as the options write it --------------------------------

// The option its feature's row names, with the UUID's size in bits where
// the row says the option names it (--uuid16).
std::string OptionSpelling(const ApcfFeature& row, size_t size) {
  return std::string(row.option) + (row.optionBySize ? std::to_string(size * 8) : "");
}

// The same, and a space before its value.
std::string OptionOf(const ApcfCondition& c) {
  return OptionSpelling(RowOf(c), c.pattern.size()) + " ";
}

// A company id as --manufacturer writes it, from the bytes as sent.
std::string CompanyText(const Bytes& content) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(content[0] | content[1] << 8));
  return text;
}

// The option that sends `c` as a scan filter, without its suffixes; empty
// when none does.
std::string OptionFor(const ApcfCondition& c) {
  if (RowOf(c).option[0] == '\0') return {};
  switch (FormOf(c)) {
    case ApcfPatternForm::kListedUuid:
    case ApcfPatternForm::kSolicitedUuid: {
      const size_t n = c.pattern.size();
      if (n != 2 && n != 4 && n != 16) return {};
      std::string text = OptionOf(c) + ble::FormatUuid(c.pattern);
      if (!AllFf(c.mask, 0)) text += "/" + ble::FormatUuid(c.mask);
      return text;
    }
    case ApcfPatternForm::kText: {
      if (c.pattern.empty() || c.pattern.size() > 29) return {};
      const std::string name(c.pattern.begin(), c.pattern.end());
      // Only a name that pastes back as itself.
      if (Printable(name) != name || name.find_first_of("@# ") != std::string::npos) return {};
      return OptionOf(c) + name;
    }
    case ApcfPatternForm::kUuidAndData: {
      if (c.pattern.size() < kServiceDataUuid || c.mask[0] != 0xFF || c.mask[1] != 0xFF) return {};
      std::string text = OptionOf(c) + ble::FormatUuid(Slice(c.pattern, 0, 2));
      if (c.pattern.size() > kServiceDataUuid) text += ":" + ble::ToHex(Slice(c.pattern, 2));
      if (!AllFf(c.mask, kServiceDataUuid)) text += ":" + ble::ToHex(Slice(c.mask, 2));
      return text;
    }
    case ApcfPatternForm::kCompanyAndData: {
      if (c.pattern.size() < 2 || c.mask[0] != 0xFF || c.mask[1] != 0xFF) return {};
      std::string text = OptionOf(c) + CompanyText(c.pattern);
      if (c.pattern.size() > 2) text += ":" + ble::ToHex(Slice(c.pattern, 2));
      if (!AllFf(c.mask, 2)) text += ":" + ble::ToHex(Slice(c.mask, 2));
      return text;
    }
    case ApcfPatternForm::kAddress: {
      if (c.pattern.size() != 6) return {};
      std::array<uint8_t, 6> address{};
      std::copy(c.pattern.begin(), c.pattern.end(), address.begin());
      const char* type = c.addressType == 0 ? ",public" : c.addressType == 1 ? ",random" : "";
      return OptionOf(c) + ble::FormatAddress(address) + type;
    }
    case ApcfPatternForm::kTypedBytes:
    case ApcfPatternForm::kNone:
      break;
  }
  return {};
}

// The option as typed: an option's entry holds the feature that option
// sends.
std::string OptionName(const TableEntry& entry) {
  return OptionSpelling(RowOf(entry.condition), entry.condition.pattern.size());
}

std::string Suffix(const TableEntry& entry) {
  if (entry.source.kind == FilterSource::Kind::kOption ||
      entry.source.kind == FilterSource::Kind::kVendor) {
    return entry.source.text.substr(SuffixStart(entry.source.text));
  }
  return "@" + std::to_string(entry.condition.filterIndex);
}

// The condition in the bytes the hub holds.
std::string WireForm(const ApcfCondition& c) {
  const std::string kind = ble::ApcfKindWords(c.kind);
  if (FormOf(c) == ApcfPatternForm::kText) return kind + " " + Quoted(c.pattern);
  return kind + " pattern " + Hex(c.pattern) + " mask " + Hex(c.mask);
}

// The bytes held, and the option that writes them where one does: a UUID
// or company id in reading order beside its bytes as sent.
std::string HeldForm(const ApcfCondition& c) {
  const std::string option = OptionFor(c);
  return WireForm(c) +
         (option.empty() ? "" : ", as an option " + option + "@" + std::to_string(c.filterIndex));
}

// "filter 2 (--uuid16 FD83/00FF)", "raw filter 1 (--raw ...)", or the
// condition as held for a filter of no option.
std::string Label(const TableEntry& entry) {
  switch (entry.source.kind) {
    case FilterSource::Kind::kOption:
      // As typed, escaped: a value may hold any byte the shell passes.
      return "filter " + std::to_string(entry.source.number) + " (" + OptionName(entry) + " " +
             Printable(entry.source.text) + ")";
    case FilterSource::Kind::kVendor:
      return "filter " + std::to_string(entry.source.number) + " (" + entry.source.vendorOption +
             " " + Printable(entry.source.text) + ")";
    case FilterSource::Kind::kRaw:
      return "raw filter " + std::to_string(entry.source.number) + " (--raw " +
             Printable(entry.source.text) + ": " + HeldForm(entry.condition) + ")";
    case FilterSource::Kind::kOther:
      break;
  }
  return "filter (" + HeldForm(entry.condition) + ")";
}

// A value the report holds, in the form the filter is written in: UUIDs in
// reading order, service data as UUID:DATA, names quoted.
std::string Readable(const ApcfCondition& c, const Comparison& compared) {
  const ApcfPatternForm form = FormOf(c);
  if (form == ApcfPatternForm::kText) return Quoted(compared.content);
  if (IsUuid(c)) return ble::FormatUuid(compared.content);
  if (form == ApcfPatternForm::kUuidAndData && compared.uuidSize != 0 &&
      compared.content.size() >= compared.uuidSize) {
    const Bytes uuid = Slice(compared.content, 0, compared.uuidSize);
    const Bytes data = Slice(compared.content, compared.uuidSize);
    return ble::FormatUuid(uuid) + (data.empty() ? "" : ":" + ble::ToHex(data));
  }
  if (form == ApcfPatternForm::kCompanyAndData && compared.content.size() >= 2) {
    const Bytes data = Slice(compared.content, 2);
    return CompanyText(compared.content) + (data.empty() ? "" : ":" + ble::ToHex(data));
  }
  return Hex(compared.content);
}

// The mask part that decides whether anything is compared.
size_t MaskFrom(const ApcfCondition& c) {
  return FormOf(c) == ApcfPatternForm::kUuidAndData && c.pattern.size() > kServiceDataUuid
             ? kServiceDataUuid
             : 0;
}

// A mask sent, compared with the data, that compares no byte.
bool ComparesNothing(const ApcfCondition& c) {
  const ApcfFeature& row = RowOf(c);
  return row.masked && row.comparedWithData && AllZero(c.mask, MaskFrom(c));
}

// The mask as the user wrote it, for the warning.
std::string MaskText(const TableEntry& entry) {
  const ApcfCondition& c = entry.condition;
  if (IsUuid(c)) return ble::FormatUuid(c.mask);
  return ble::ToHex(Slice(c.mask, MaskFrom(c)));
}

std::string FieldWanted(const ApcfCondition& c) {
  const ApcfPatternForm form = FormOf(c);
  if (form == ApcfPatternForm::kText) return "name";
  if (form == ApcfPatternForm::kUuidAndData) return "service data";
  if (form == ApcfPatternForm::kCompanyAndData) return "manufacturer data";
  if (form == ApcfPatternForm::kAddress && c.pattern.size() == 6) {
    std::array<uint8_t, 6> address{};
    std::copy(c.pattern.begin(), c.pattern.end(), address.begin());
    return "the address " + ble::FormatAddress(address);
  }
  if (form == ApcfPatternForm::kTypedBytes) {
    return "an AD structure of type " + std::to_string(c.adType);
  }
  const char* solicited = form == ApcfPatternForm::kSolicitedUuid ? "solicited" : "service";
  return std::to_string(c.pattern.size() * 8) + "-bit " + solicited + " UUID";
}

// --- Corrections ----------------------------------------------------------

// The reports a single filter passes as the hub delivers them: its matches
// and, judged with them, their advertisers' other PDUs.
struct Delivery {
  simhub::FilterSet set;
  simhub::AdvertiserPairing pairing;
  std::vector<simhub::JudgedReport> judged;
  Counter passed;
  explicit Delivery(const ApcfCondition& condition) {
    set.Clear();
    set.Add(condition);
  }
  void Count() {
    for (const simhub::JudgedReport& one : judged) {
      if (one.reason != simhub::PassReason::kDropped) passed.Note(DeviceKey(one.report->address));
    }
    judged.clear();
  }
  void Take(const simhub::TimedReport& report) {
    pairing.Take(report, report.offsetUs, set, judged);
    Count();
  }
  void Flush() {
    pairing.Flush(set, judged);
    Count();
  }
};

// Deliveries each judge every report with an advertiser pairing of their
// own: only --explain shows them, and past this many a hint tells its own
// data's count alone (a capture's table of many entries stays bounded).
constexpr size_t kMaxDeliveries = 128;

struct DeliveryBudget {
  size_t left = 0;
  std::unique_ptr<Delivery> For(const ApcfCondition& condition) {
    if (left == 0) return nullptr;
    --left;
    return std::make_unique<Delivery>(condition);
  }
};

// Corrections that answer one cause: of those that match, only the first is offered.
enum class Cause : uint8_t { kNone, kByteOrder, kAddress, kOtherOption };

struct Candidate {
  ApcfCondition condition;
  std::string why;  // Empty: only counted, for another hint.
  Counter counter;
  Cause cause = Cause::kNone;
  // Offered only when the candidate at this place matched nothing.
  size_t unlessMatched = SIZE_MAX;
  std::unique_ptr<Delivery> delivery;  // Null for one only counted.
};

// The corrections of one condition, each added once and only when it differs.
struct Corrector {
  const ApcfCondition& c;
  std::vector<Candidate> out;
  // Where the correction is among `out`; SIZE_MAX when it adds none.
  size_t operator()(ApcfCondition fixed, std::string why, Cause cause = Cause::kNone) {
    const auto same = [&fixed](const ApcfCondition& held) {
      return held.pattern == fixed.pattern && held.mask == fixed.mask && held.kind == fixed.kind &&
             held.addressType == fixed.addressType;
    };
    if (same(c)) return SIZE_MAX;
    for (size_t i = 0; i < out.size(); ++i) {
      if (same(out[i].condition)) return i;
    }
    Candidate candidate{std::move(fixed), std::move(why), {}, cause, SIZE_MAX, nullptr};
    out.push_back(std::move(candidate));
    return out.size() - 1;
  }
};

// A UUID reversed, its mask reversed or inverted, its short forms, or the
// UUID of service data.
void UuidCorrections(const ApcfCondition& c, Corrector& add) {
  const size_t n = c.pattern.size();
  if (!(Tries(c, ble::kMistakeUuidForm) && (n == 2 || n == 4 || n == 16))) return;
  const std::string bits = std::to_string(n * 8) + "-bit UUID";
  const bool partialMask = n != 16 && !AllFf(c.mask, 0) && !AllZero(c.mask, 0);
  if (partialMask) {
    // Before the UUID reversed with its mask: a mask written backwards is
    // the one cause when that alone matches.
    ApcfCondition mask = c;
    mask.mask = Reversed(c.mask);
    add(mask,
        "the mask is written like the UUID, most significant byte first: " +
            ble::FormatUuid(c.mask) + " compares " + ble::FormatUuid(c.pattern) +
            "'s bits where it has 1s, " + ble::FormatUuid(mask.mask) + " the other byte order",
        Cause::kByteOrder);
  }
  ApcfCondition reversed = c;
  reversed.pattern = Reversed(c.pattern);
  reversed.mask = Reversed(c.mask);
  add(reversed,
      bits + " in the wrong byte order: the report has " + ble::FormatUuid(reversed.pattern) +
          ", the filter " + ble::FormatUuid(c.pattern) +
          "; write UUIDs most significant byte first, as they are read (they are "
          "sent least significant first)",
      Cause::kByteOrder);
  if (partialMask) {
    ApcfCondition inverted = c;
    for (uint8_t& b : inverted.mask) b = static_cast<uint8_t>(~b);
    // One cause with the byte orders above: a mask written backwards that
    // matches is the likelier mistake (an inverted one compares the fewer bits).
    add(inverted,
        "a mask bit of 1 compares that bit and 0 ignores it: " + ble::FormatUuid(c.mask) +
            " ignores what " + ble::FormatUuid(inverted.mask) + " compares",
        Cause::kByteOrder);
  }
  if (Tries(c, ble::kMistakeInServiceData) && n == 2 && AllFf(c.mask, 0)) {
    // The feature the UUID is tried in instead.
    ApcfCondition serviceData = c;
    serviceData.kind = ApcfKind::kServiceData;
    add(serviceData,
        ble::FormatUuid(c.pattern) +
            " is in no report's service UUID list, but reports carry it as the UUID of their "
            "service data, which --uuid16 does not look at",
        Cause::kOtherOption);
  }
  if (n == 16 && std::equal(std::begin(kBaseUuidLow), std::end(kBaseUuidLow), c.pattern.begin()) &&
      AllFf(c.mask, 0)) {
    const bool is16 = c.pattern[14] == 0 && c.pattern[15] == 0;
    ApcfCondition shortForm = c;
    shortForm.pattern = Slice(c.pattern, 12, is16 ? 14 : 16);
    shortForm.mask.assign(shortForm.pattern.size(), 0xFF);
    add(shortForm, ble::FormatUuid(c.pattern) + " is the " + (is16 ? "16" : "32") + "-bit UUID " +
                       ble::FormatUuid(shortForm.pattern) +
                       " in the Bluetooth base UUID's 128-bit form; advertisers send it in its "
                       "short form, and a filter compares UUIDs of its own size only");
  }
  if (n == 4 && c.pattern[2] == 0 && c.pattern[3] == 0 && AllFf(c.mask, 0)) {
    ApcfCondition shortForm = c;
    shortForm.pattern = Slice(c.pattern, 0, 2);
    shortForm.mask = {0xFF, 0xFF};
    add(shortForm, ble::FormatUuid(c.pattern) + " is the 16-bit UUID " +
                       ble::FormatUuid(shortForm.pattern) +
                       " written as 32 bits; a filter compares UUIDs of its own size only");
  }
}

// Service data and manufacturer data: the mask of the data after the UUID
// or company id (two bytes either) inverted.
void InvertedDataMask(const ApcfCondition& c, Corrector& add) {
  const size_t n = c.pattern.size();
  if (n <= 2 || AllFf(c.mask, 2) || AllZero(c.mask, 2)) return;
  ApcfCondition inverted = c;
  for (size_t i = 2; i < n; ++i) inverted.mask[i] = static_cast<uint8_t>(~c.mask[i]);
  add(inverted,
      "0x00 data mask bytes are ignored and 0xFF bytes compared: with the data mask inverted (" +
          ble::ToHex(Slice(inverted.mask, 2)) + ") it matches");
}

// Service data: its UUID swapped, repeated in the data, its data mask inverted.
void ServiceDataCorrections(const ApcfCondition& c, Corrector& add) {
  const size_t n = c.pattern.size();
  if (!(FormOf(c) == ApcfPatternForm::kUuidAndData && Tries(c, ble::kMistakeLeadForm) &&
        n >= kServiceDataUuid)) {
    return;
  }
  const Bytes uuid = Slice(c.pattern, 0, 2);
  if (uuid[0] != uuid[1] && (c.mask[0] & c.mask[1]) != 0) {
    ApcfCondition swapped = c;
    std::swap(swapped.pattern[0], swapped.pattern[1]);
    std::swap(swapped.mask[0], swapped.mask[1]);
    add(swapped, "16-bit UUID in the wrong byte order: the report has " +
                     ble::FormatUuid(Slice(swapped.pattern, 0, 2)) + ", the filter " +
                     ble::FormatUuid(uuid) +
                     "; write UUIDs most significant byte first, as they are read (they are "
                     "sent least significant first)");
  }
  if (n >= 2 * kServiceDataUuid) {
    const Bytes lead = Slice(c.pattern, 2, 4);
    if (lead == uuid || lead == Reversed(uuid)) {
      ApcfCondition dropped = c;
      dropped.pattern.erase(dropped.pattern.begin() + 2, dropped.pattern.begin() + 4);
      dropped.mask.erase(dropped.mask.begin() + 2, dropped.mask.begin() + 4);
      add(dropped, "the service data pattern repeats the service UUID: its data starts with " +
                       ble::ToHex(lead) + " (" + ble::FormatUuid(uuid) +
                       (lead == uuid ? ", as sent" : ", as read") +
                       ") again; the UUID is compared already, leave it out of the data");
    }
  }
  InvertedDataMask(c, add);
  if (Tries(c, ble::kMistakeInServiceList) && c.mask[0] == 0xFF && c.mask[1] == 0xFF) {
    // The UUID in a list instead, offered only when no report has service
    // data under it.
    ApcfCondition listed;
    listed.kind = ApcfKind::kServiceUuid;
    listed.filterIndex = c.filterIndex;
    listed.pattern = uuid;
    listed.mask = {0xFF, 0xFF};
    const std::string data = n > kServiceDataUuid ? " (its data is not compared there)" : "";
    const size_t at = add(listed,
                          "no report has service data under " + ble::FormatUuid(uuid) +
                              ", but reports list it among their service UUIDs, which "
                              "--service-data does not look at" +
                              data,
                          Cause::kOtherOption);
    ApcfCondition uuidOnly = c;
    uuidOnly.pattern = uuid;
    uuidOnly.mask = {0xFF, 0xFF};
    const size_t under = add(uuidOnly, "");
    if (at != SIZE_MAX && under != SIZE_MAX) add.out[at].unlessMatched = under;
  }
}

// Manufacturer data: its company id swapped or repeated, its data mask inverted.
void ManufacturerCorrections(const ApcfCondition& c, Corrector& add) {
  const size_t n = c.pattern.size();
  if (FormOf(c) != ApcfPatternForm::kCompanyAndData || !Tries(c, ble::kMistakeLeadForm) || n < 2 ||
      c.mask[0] != 0xFF || c.mask[1] != 0xFF) {
    return;
  }
  if (c.pattern[0] != c.pattern[1]) {
    ApcfCondition swapped = c;
    std::swap(swapped.pattern[0], swapped.pattern[1]);
    add(swapped, "company id in the wrong byte order: the report has " +
                     CompanyText(swapped.pattern) + ", the filter " + CompanyText(c.pattern) +
                     "; a company id is sent least significant byte first");
  }
  const Bytes company = Slice(c.pattern, 0, 2);
  if (n >= 4 &&
      (Slice(c.pattern, 2, 4) == company || Slice(c.pattern, 2, 4) == Reversed(company))) {
    ApcfCondition dropped = c;
    dropped.pattern.erase(dropped.pattern.begin() + 2, dropped.pattern.begin() + 4);
    dropped.mask.erase(dropped.mask.begin() + 2, dropped.mask.begin() + 4);
    add(dropped, "the manufacturer data pattern repeats the company id: its data starts with " +
                     ble::ToHex(Slice(c.pattern, 2, 4)) + " (" + CompanyText(company) +
                     (Slice(c.pattern, 2, 4) == company ? ", as sent" : ", as read") +
                     ") again; the company id is compared already, leave it out of the data");
  }
  InvertedDataMask(c, add);
}

// An address: its type, and its bytes in the order they are sent.
void AddressCorrections(const ApcfCondition& c, Corrector& add) {
  if (!Tries(c, ble::kMistakeAddressForm) || c.pattern.size() != 6) return;
  const std::string typed = FieldWanted(c).substr(std::strlen("the address "));
  const auto typeName = [](uint8_t type) { return type == 0 ? "public" : "random"; };
  if (c.addressType != 2) {
    ApcfCondition other = c;
    other.addressType = c.addressType == 0 ? 1 : 0;
    add(other,
        "reports have " + typed + " as a " + typeName(other.addressType) +
            " address, and the filter asks for a " + typeName(c.addressType) + " one",
        Cause::kAddress);
  }
  ApcfCondition reversed = c;
  reversed.pattern = Reversed(c.pattern);
  const std::string wire = FieldWanted(reversed).substr(std::strlen("the address "));
  const std::string why = typed + " is " + wire +
                          " in the order it is sent (least significant byte first); write an "
                          "address most significant byte first, as btmon and Wireshark show it";
  add(reversed, why, Cause::kAddress);
  if (c.addressType != 2) {
    reversed.addressType = c.addressType == 0 ? 1 : 0;
    add(reversed,
        why + ", and it is a " + typeName(reversed.addressType) + " address, not a " +
            typeName(c.addressType) + " one",
        Cause::kAddress);
  }
}

// A name: read as hex after 0x, and each shorter prefix.
void NameCorrections(const ApcfCondition& c, Corrector& add) {
  const size_t n = c.pattern.size();
  if (!Tries(c, ble::kMistakeNameForm)) return;
  const std::string name(c.pattern.begin(), c.pattern.end());
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    const std::optional<Bytes> bytes = ble::ParseHex(name.substr(2));
    if (bytes && !bytes->empty()) {
      ApcfCondition text = c;
      text.pattern = *bytes;
      text.mask.assign(bytes->size(), 0xFF);
      add(text, "a name is compared as text, not read as hex after 0x");
    }
  }
  // Each shorter prefix: the one a report advertises is offered (LongestAdvertised).
  for (size_t k = n > 0 ? n - 1 : 0; k > 0; --k) {
    ApcfCondition prefix = c;
    prefix.pattern.resize(k);
    prefix.mask.resize(k);
    add(prefix, "");
  }
}

// The corrections of `c` that the common mistakes suggest; each is counted
// over the reports and offered only when it matches.
std::vector<Candidate> Corrections(const ApcfCondition& c) {
  Corrector add{c, {}};
  UuidCorrections(c, add);
  ServiceDataCorrections(c, add);
  ManufacturerCorrections(c, add);
  AddressCorrections(c, add);
  NameCorrections(c, add);
  return std::move(add.out);
}

// --- Nearest misses -------------------------------------------------------

// Pattern bytes the content fails: those differing under the mask, and
// those it lacks.
size_t Distance(const ApcfCondition& c, const Comparison& compared) {
  const Bytes& got = compared.content;
  const size_t overlap = std::min(got.size(), c.pattern.size());
  const bool masked = RowOf(c).masked;
  size_t distance = c.pattern.size() - overlap;
  for (size_t i = 0; i < overlap; ++i) {
    // A name that differs only in case is nearer than one that differs in letters.
    if (!masked && std::tolower(got[i]) == std::tolower(c.pattern[i])) continue;
    if (((got[i] ^ c.pattern[i]) & (masked ? c.mask[i] : 0xFF)) != 0) ++distance;
  }
  return distance;
}

struct Ranked {
  bool uncaught;  // No correction matches the report.
  size_t distance;
  size_t reach;  // Negated `at`: a later first difference is nearer.
  uint64_t order;
  NearMiss miss;
  bool operator<(const Ranked& o) const {
    return std::tie(uncaught, distance, reach, order) <
           std::tie(o.uncaught, o.distance, o.reach, o.order);
  }
};

// Keeps the best `limit`, one per device, field and content.
void Keep(std::vector<Ranked>& kept, Ranked ranked, size_t limit) {
  for (const Ranked& held : kept) {
    if (held.miss.address == ranked.miss.address &&
        held.miss.comparison.field == ranked.miss.comparison.field &&
        held.miss.comparison.content == ranked.miss.comparison.content) {
      return;
    }
  }
  if (kept.size() == limit && !(ranked < kept.back())) return;
  kept.insert(std::upper_bound(kept.begin(), kept.end(), ranked), std::move(ranked));
  if (kept.size() > limit) kept.pop_back();
}

bool AgreesFrom(const ApcfCondition& c, const Bytes& content, size_t at) {
  if (at > content.size() || content.size() - at < c.pattern.size()) return false;
  for (size_t i = 0; i < c.pattern.size(); ++i) {
    if (((content[at + i] ^ c.pattern[i]) & c.mask[i]) != 0) return false;
  }
  return true;
}

}  // namespace

// --- Tying the hub's table to the options ---------------------------------

std::vector<TableIndex> TieFilters(const SentFilters& table, const std::vector<TypedFilter>& typed,
                                   const std::vector<TypedVendorFilter>& vendor,
                                   const std::vector<std::string>& raw) {
  const std::vector<std::optional<ApcfCondition>>& startFilters = table.StartFilters();
  std::vector<bool> startUsed(startFilters.size(), false);
  std::vector<std::optional<ApcfCondition>> vendorConditions;
  vendorConditions.reserve(vendor.size());
  for (const TypedVendorFilter& filter : vendor) vendorConditions.emplace_back(filter.condition);
  std::vector<bool> vendorUsed(vendor.size(), false);
  std::vector<std::optional<ApcfCondition>> rawConditions;
  for (const std::string& hex : raw) {
    const std::optional<Bytes> bytes = ble::ParseHex(hex);
    const Bytes h4 = bytes ? ble::RawSendCommand(bytes->data(), bytes->size()) : Bytes{};
    rawConditions.push_back(ble::ParseApcfCommand(h4.data(), h4.size()));
  }
  std::vector<bool> rawUsed(raw.size(), false);
  const auto take = [](const std::vector<std::optional<ApcfCondition>>& from,
                       std::vector<bool>& used,
                       const ApcfCondition& held) -> std::optional<size_t> {
    for (size_t i = 0; i < from.size(); ++i) {
      if (!used[i] && from[i] && from[i]->filterIndex == held.filterIndex &&
          ble::SameEntry(*from[i], held)) {
        used[i] = true;
        return i;
      }
    }
    return std::nullopt;
  };
  std::vector<TableIndex> tied;
  for (unsigned index = 0; index < 256; ++index) {
    const auto i = static_cast<uint8_t>(index);
    const SentFilters::Index* held = table.Find(i);
    if (held == nullptr) continue;
    TableIndex entry;
    entry.index = i;
    entry.parameters = held->parameters;
    for (const ApcfCondition& condition : held->conditions) {
      FilterSource source;
      if (const std::optional<size_t> k = take(startFilters, startUsed, condition);
          k && *k < typed.size()) {
        source = {FilterSource::Kind::kOption, typed[*k].kind, {}, typed[*k].text, *k + 1};
      } else if (const std::optional<size_t> v = take(vendorConditions, vendorUsed, condition)) {
        source = {FilterSource::Kind::kVendor, FilterOption::kUuid, vendor[*v].option,
                  vendor[*v].text, typed.size() + *v + 1};
      } else if (const std::optional<size_t> r = take(rawConditions, rawUsed, condition)) {
        source = {FilterSource::Kind::kRaw, FilterOption::kUuid, {}, raw[*r], *r + 1};
      }
      entry.entries.push_back({condition, std::move(source)});
    }
    tied.push_back(std::move(entry));
  }
  return tied;
}

// --- The check ------------------------------------------------------------

// A correction keyed by what reports hold, counted from the first report
// that holds it; its delivery sees the reports just before, which an
// advertiser's other PDU may be among.
struct Keyed {
  Counter counter;
  std::unique_ptr<Delivery> delivery;
};

struct EntryState {
  Counter alone;
  // The entry alone as the hub delivers it, when its index holds others.
  std::unique_ptr<Delivery> aloneDelivery;
  std::vector<Candidate> candidates;
  // Corrections keyed by what a report holds: a name as the report writes
  // it (its case, or its start before the pattern), or a service data UUID
  // a pattern without one lacks; each key counts the reports that its
  // correction matches.
  std::map<Bytes, Keyed> keyed;
  // The longest prefix of a name pattern that some report's name is, and
  // which name it is.
  size_t advertised = 0;
  ble::ComparedField advertisedField = ble::ComparedField::kCompleteName;
  std::vector<Ranked> nearest;
};

namespace {

Share ShareOf(uint64_t reports, const simhub::DeviceTally& devices) {
  return {reports, devices.Count(), devices.more};
}

}  // namespace

struct IndexState {
  // This index alone, to judge as the hub does: by its rule, an
  // advertiser's PDUs as one.
  simhub::FilterSet set;
  simhub::AdvertiserPairing pairing;
  std::vector<simhub::JudgedReport> judged;
  Counter passed;
  std::vector<EntryState> entries;
};

struct FilterCheck::State {
  size_t nearest = 3;
  DeliveryBudget budget;
  // The reports of the last scan response wait, for a delivery that starts late.
  std::deque<const simhub::TimedReport*> recent;
  uint64_t reports = 0;
  std::set<uint64_t> devices;
  std::deque<IndexState> indexes;            // Not moved once built: an index holds its pairing.
  std::optional<simhub::FilterTallies> hub;  // The hub's judgement, when given.
};

FilterCheck::FilterCheck(std::vector<TableIndex> table, size_t nearest)
    : table_(std::move(table)), state_(std::make_unique<State>()) {
  state_->nearest = nearest;
  state_->budget.left = nearest != 0 ? kMaxDeliveries : 0;
  for (const TableIndex& index : table_) {
    IndexState state;
    state.set.Clear();
    if (index.parameters) {
      ble::HciCommand set;
      set.kind = ble::HciCommandKind::kApcfAdd;
      set.subCommand = static_cast<uint8_t>(ble::ApcfSubCommand::kFilterParameters);
      set.filterIndex = index.index;
      set.parameters = index.parameters;
      state.set.Apply(set);
    }
    for (const TableEntry& entry : index.entries) {
      state.set.Add(entry.condition);
      EntryState entryState;
      entryState.candidates = Corrections(entry.condition);
      for (Candidate& candidate : entryState.candidates) {
        if (!candidate.why.empty()) candidate.delivery = state_->budget.For(candidate.condition);
      }
      if (index.entries.size() > 1) {
        entryState.aloneDelivery = state_->budget.For(entry.condition);
      }
      state.entries.push_back(std::move(entryState));
    }
    state_->indexes.push_back(std::move(state));
  }
  // A name's prefixes, counted for the hint on a pattern longer than the
  // name, come after the hints' own corrections.
  for (IndexState& index : state_->indexes) {
    for (EntryState& entry : index.entries) {
      for (Candidate& candidate : entry.candidates) {
        if (!candidate.delivery && FormOf(candidate.condition) == ApcfPatternForm::kText) {
          candidate.delivery = state_->budget.For(candidate.condition);
        }
      }
    }
  }
}

FilterCheck::~FilterCheck() = default;

void FilterCheck::UseHubTallies(const simhub::FilterTallies& tallies) { state_->hub = tallies; }

Share FilterCheck::Heard() const {
  if (state_->hub) return ShareOf(state_->hub->heard, state_->hub->heardDevices);
  return {state_->reports, state_->devices.size()};
}

namespace {

// What a delivery that starts late takes first, and the deliveries left.
struct LateStart {
  const std::deque<const simhub::TimedReport*>& recent;
  DeliveryBudget& budget;
};

// The correction of `c` a key stands for: a name as the report writes it,
// a service data UUID before the pattern, or a whole manufacturer pattern
// behind the report's company id.
ApcfCondition KeyedCondition(const ApcfCondition& c, const Bytes& key) {
  ApcfCondition fixed = c;
  if (FormOf(c) == ApcfPatternForm::kText) {
    fixed.pattern = key;
    fixed.mask.assign(key.size(), 0xFF);
  } else if (FormOf(c) == ApcfPatternForm::kCompanyAndData) {
    fixed.pattern = key;
    fixed.mask.insert(fixed.mask.begin(), 2, 0xFF);
  } else {
    fixed.pattern.insert(fixed.pattern.begin(), key.begin(), key.end());
    fixed.mask.insert(fixed.mask.begin(), key.size(), 0xFF);
  }
  return fixed;
}

// Counts the report under each key; past kMaxKeyed keys, new ones are not
// kept. A new key's delivery first takes the reports just heard, this one
// last.
void NoteKeys(const ApcfCondition& c, const std::set<Bytes>& keys, EntryState& state,
              uint64_t device, LateStart late) {
  for (const Bytes& key : keys) {
    const auto found = state.keyed.find(key);
    if (found != state.keyed.end()) {
      found->second.counter.Note(device);
    } else if (state.keyed.size() < kMaxKeyed) {
      Keyed& keyed = state.keyed[key];
      keyed.counter.Note(device);
      keyed.delivery = late.budget.For(KeyedCondition(c, key));
      if (!keyed.delivery) continue;
      for (const simhub::TimedReport* report : late.recent) keyed.delivery->Take(*report);
    }
  }
}

// Names of the report a name pattern misses only by case or by where it
// starts: each is the report's own name up to the end of the pattern.
void NoteNameKeys(const ApcfCondition& c, const ble::AdvertisingData& ad, EntryState& state,
                  uint64_t device, LateStart late) {
  const std::string pattern = Upper(std::string(c.pattern.begin(), c.pattern.end()));
  if (pattern.empty()) return;
  std::set<Bytes> keys;
  for (const std::optional<std::string>* name : {&ad.completeName, &ad.shortName}) {
    if (!*name) continue;
    const std::string upper = Upper(**name);
    for (size_t at = upper.find(pattern); at != std::string::npos;
         at = upper.find(pattern, at + 1)) {
      const Bytes key((*name)->begin(),
                      (*name)->begin() + static_cast<std::ptrdiff_t>(at + pattern.size()));
      if (key != c.pattern) keys.insert(key);
    }
  }
  NoteKeys(c, keys, state, device, late);
}

// Service UUIDs before which a pattern without one would match.
void NoteUuidKeys(const ApcfCondition& c, const ble::AdvertisingData& ad, EntryState& state,
                  uint64_t device, LateStart late) {
  std::set<Bytes> keys;
  for (const ble::AdStructure& s : ad.structures) {
    const size_t u = s.type == ble::kAdServiceData16    ? 2
                     : s.type == ble::kAdServiceData32  ? 4
                     : s.type == ble::kAdServiceData128 ? 16
                                                        : 0;
    if (u == 0) continue;
    const Bytes content = s.content.ToBytes();
    if (AgreesFrom(c, content, u)) keys.insert(Slice(content, 0, u));
  }
  NoteKeys(c, keys, state, device, late);
}

// Company ids a manufacturer pattern left out: the report's data after its
// company id starts with the pattern's bytes, as sent or as typed (the
// typed company id read as the data's first two bytes).
void NoteCompanyKeys(const ApcfCondition& c, const ble::AdvertisingData& ad, EntryState& state,
                     uint64_t device, LateStart late) {
  std::set<Bytes> keys;
  ApcfCondition asRead = c;
  std::swap(asRead.pattern[0], asRead.pattern[1]);
  for (const ble::AdStructure& s : ad.structures) {
    if (s.type != ble::kAdManufacturer || s.content.size() < 2) continue;
    const Bytes content = s.content.ToBytes();
    for (const ApcfCondition* variant : {&c, static_cast<const ApcfCondition*>(&asRead)}) {
      if (!AgreesFrom(*variant, content, 2)) continue;
      Bytes key = Slice(content, 0, 2);
      key.insert(key.end(), variant->pattern.begin(), variant->pattern.end());
      keys.insert(key);
    }
  }
  NoteKeys(c, keys, state, device, late);
}

// The keys a report its entry missed is counted under, by the mistakes its
// feature's row tries.
void NoteMissKeys(const TableEntry& entry, const ble::AdvertisingData& ad, EntryState& state,
                  uint64_t device, LateStart late) {
  const ApcfCondition& c = entry.condition;
  switch (FormOf(c)) {
    case ApcfPatternForm::kText:
      if (Tries(c, ble::kMistakeNameForm)) NoteNameKeys(c, ad, state, device, late);
      break;
    case ApcfPatternForm::kUuidAndData:
      // An option writes the UUID: only a pattern of another source can lack it.
      if (Tries(c, ble::kMistakeLeadForm) && entry.source.kind != FilterSource::Kind::kOption) {
        NoteUuidKeys(c, ad, state, device, late);
      }
      break;
    case ApcfPatternForm::kCompanyAndData:
      if (Tries(c, ble::kMistakeLeadForm) && c.pattern.size() >= 2) {
        NoteCompanyKeys(c, ad, state, device, late);
      }
      break;
    default:
      break;
  }
}

bool AddressMatches(const ApcfCondition& c, const simhub::TimedReport& report) {
  if (c.addressType != 2 && (report.addressType & 0x01) != c.addressType) return false;
  return c.pattern.size() == report.address.size() &&
         std::equal(report.address.begin(), report.address.end(), c.pattern.begin());
}

bool OwnDataMatches(const ApcfCondition& c, const simhub::TimedReport& report) {
  return ble::ComparedWithAddress(c.kind) ? AddressMatches(c, report)
                                          : ble::ConditionMatches(c, report.ad);
}

// Keeps the reports of the last kScanResponseWaitUs, at most a bounded few.
void KeepRecent(std::deque<const simhub::TimedReport*>& recent, const simhub::TimedReport& report) {
  constexpr size_t kMaxRecent = 256;
  while (!recent.empty() &&
         (recent.size() >= kMaxRecent ||
          recent.front()->offsetUs + simhub::kScanResponseWaitUs < report.offsetUs)) {
    recent.pop_front();
  }
  recent.push_back(&report);
}

}  // namespace

namespace {

void CountPassed(IndexState& index) {
  for (const simhub::JudgedReport& judged : index.judged) {
    if (judged.reason != simhub::PassReason::kDropped) {
      index.passed.Note(DeviceKey(judged.report->address));
    }
  }
  index.judged.clear();
}

}  // namespace

void FilterCheck::Take(const simhub::TimedReport& report) {
  const ble::AdvertisingData& ad = report.ad;
  const uint64_t device = DeviceKey(report.address);
  const uint64_t order = state_->reports++;
  if (state_->devices.size() < kMaxDevicesCounted) state_->devices.insert(device);
  KeepRecent(state_->recent, report);
  std::string address;
  for (size_t i = 0; i < table_.size(); ++i) {
    IndexState& index = state_->indexes[i];
    if (!state_->hub) {
      index.pairing.Take(report, report.offsetUs, index.set, index.judged);
      CountPassed(index);
    }
    for (size_t j = 0; j < index.entries.size(); ++j) {
      const TableEntry& entry = table_[i].entries[j];
      const ApcfCondition& c = entry.condition;
      EntryState& state = index.entries[j];
      const bool matched = OwnDataMatches(c, report);
      if (matched) state.alone.Note(device);
      if (state.aloneDelivery) state.aloneDelivery->Take(report);
      bool caught = false;
      for (Candidate& candidate : state.candidates) {
        if (candidate.delivery) candidate.delivery->Take(report);
        if (OwnDataMatches(candidate.condition, report)) {
          candidate.counter.Note(device);
          caught = caught || !candidate.why.empty();
        }
      }
      for (auto& [key, keyed] : state.keyed) {
        if (keyed.delivery) keyed.delivery->Take(report);
      }
      if (matched) continue;
      NoteMissKeys(entry, ad, state, device, {state_->recent, state_->budget});
      for (Comparison& compared : ble::CompareCondition(c, ad)) {
        if (FormOf(c) == ApcfPatternForm::kText && compared.outcome == CompareOutcome::kTooShort &&
            compared.content.size() > state.advertised) {
          state.advertised = compared.content.size();
          state.advertisedField = compared.field;
        }
        if (state_->nearest == 0) continue;
        if (address.empty()) address = ble::FormatAddress(report.address);
        const size_t distance = Distance(c, compared);
        const size_t reach = SIZE_MAX - compared.at;
        Keep(state.nearest, {!caught, distance, reach, order, {address, std::move(compared)}},
             state_->nearest);
      }
    }
  }
}

namespace {

std::string Corrected(const TableEntry& entry, const ApcfCondition& fixed) {
  const std::string option = OptionFor(fixed);
  if (option.empty()) return {};
  return option + Suffix(entry);
}

std::optional<Share> DeliveredBy(const std::unique_ptr<Delivery>& delivery) {
  if (!delivery) return std::nullopt;
  return delivery->passed.Get();
}

void AddHint(std::vector<Hint>& hints, std::string text, std::string option, Share share,
             std::optional<Share> delivered = std::nullopt) {
  if (share.reports == 0) return;
  hints.push_back({std::move(text), std::move(option), share, delivered});
}

std::string KeyedWhy(const ApcfCondition& c, const Bytes& key) {
  if (FormOf(c) == ApcfPatternForm::kText) {
    return key.size() == c.pattern.size()
               ? "names are compared byte for byte, case included: the report has " + Quoted(key) +
                     ", the filter " + Quoted(c.pattern)
               : "a name pattern matches the start of the name: " + Quoted(c.pattern) +
                     " comes later in " + Quoted(key);
  }
  if (FormOf(c) == ApcfPatternForm::kCompanyAndData) {
    return "the manufacturer data pattern leaves out the company id: reports of company " +
           CompanyText(key) + " have " + ble::ToHex(Slice(key, 2)) +
           " where the data starts, the filter's company id and data; manufacturer data is "
           "compared company id first";
  }
  return "the service data pattern omits the service UUID: service data is compared UUID "
         "first, so start the pattern with " +
         ble::ToHex(key) + " (" + ble::FormatUuid(key) + ")";
}

// The hints of an entry that matched nothing, each tried on the reports;
// of the corrections for one cause, the first that matches.
std::vector<Hint> HintsOf(const TableEntry& entry, const EntryState& state) {
  const ApcfCondition& c = entry.condition;
  std::vector<Hint> hints;
  std::set<Cause> answered;
  for (const Candidate& candidate : state.candidates) {
    if (candidate.why.empty() || candidate.counter.reports == 0) continue;
    if (candidate.unlessMatched != SIZE_MAX &&
        state.candidates[candidate.unlessMatched].counter.reports != 0) {
      continue;
    }
    if (candidate.cause != Cause::kNone && !answered.insert(candidate.cause).second) continue;
    AddHint(hints, candidate.why, Corrected(entry, candidate.condition), candidate.counter.Get(),
            DeliveredBy(candidate.delivery));
  }
  if (FormOf(c) == ApcfPatternForm::kText && state.advertised != 0) {
    for (const Candidate& candidate : state.candidates) {
      if (candidate.why.empty() && candidate.condition.pattern.size() == state.advertised) {
        const Bytes& name = candidate.condition.pattern;
        AddHint(hints,
                "the name pattern " + Quoted(c.pattern) + " (" + std::to_string(c.pattern.size()) +
                    " bytes) is longer than the advertised " +
                    ble::ComparedFieldName(state.advertisedField) + " " + Quoted(name) + " (" +
                    std::to_string(name.size()) + "); a pattern matches only a prefix of the name",
                Corrected(entry, candidate.condition), candidate.counter.Get(),
                DeliveredBy(candidate.delivery));
      }
    }
  }
  for (const auto& [key, keyed] : state.keyed) {
    AddHint(hints, KeyedWhy(c, key), Corrected(entry, KeyedCondition(c, key)), keyed.counter.Get(),
            DeliveredBy(keyed.delivery));
  }
  std::stable_sort(hints.begin(), hints.end(),
                   [](const Hint& a, const Hint& b) { return a.share.reports > b.share.reports; });
  return hints;
}

// What the filter's own mask says, seen without a report.
std::string MaskNote(const ApcfCondition& c, bool nothingToCompare) {
  if (!ComparesNothing(c)) return {};
  if (nothingToCompare && IsUuid(c)) {
    return "the mask is all 0x00, which compares no byte: this filter matches any " +
           FieldWanted(c) + ", and no report has one";
  }
  return std::string("the ") + (MaskFrom(c) != 0 ? "data mask" : "mask") +
         " is all 0x00, which compares no byte (a mask bit of 1 compares that bit): it only "
         "asks the report for " +
         FieldWanted(c) + " of at least " + std::to_string(c.pattern.size()) + " bytes";
}

// Why an index that passed `passed` of `heard` catches too much; empty: it does not.
std::string WhyWide(const TableIndex& index, const Share& passed, const Share& heard) {
  if (passed.reports == 0) return {};
  for (const TableEntry& entry : index.entries) {
    if (!ComparesNothing(entry.condition)) continue;
    const char* which = MaskFrom(entry.condition) != 0 ? "the data mask " : "the mask ";
    return which + MaskText(entry) + " compares nothing";
  }
  if (heard.devices > 2 && passed.devices * 2 > heard.devices) {
    return "it passes most of the scenario's devices";
  }
  return {};
}

}  // namespace

std::vector<IndexResult> FilterCheck::Results() const {
  std::vector<IndexResult> results;
  const Share heard = Heard();
  for (size_t i = 0; i < table_.size(); ++i) {
    IndexState& index = state_->indexes[i];
    // The PDUs still waiting for their advertiser's other one are judged now.
    IndexResult result;
    if (state_->hub) {
      const auto found = state_->hub->indexes.find(table_[i].index);
      if (found != state_->hub->indexes.end()) {
        result.passed = ShareOf(found->second.passed, found->second.passedDevices);
      }
    } else {
      index.pairing.Flush(index.set, index.judged);
      CountPassed(index);
      result.passed = index.passed.Get();
    }
    for (size_t j = 0; j < index.entries.size(); ++j) {
      EntryState& state = index.entries[j];
      if (state.aloneDelivery) state.aloneDelivery->Flush();
      for (Candidate& candidate : state.candidates) {
        if (candidate.delivery) candidate.delivery->Flush();
      }
      for (auto& [key, keyed] : state.keyed) {
        if (keyed.delivery) keyed.delivery->Flush();
      }
      EntryResult entry;
      entry.alone = state.alone.Get();
      entry.aloneDelivered = DeliveredBy(state.aloneDelivery);
      for (const Ranked& ranked : state.nearest) entry.nearest.push_back(ranked.miss);
      if (entry.alone.reports == 0) {
        entry.hints = HintsOf(table_[i].entries[j], state);
        const std::string note = MaskNote(table_[i].entries[j].condition, entry.nearest.empty());
        if (!note.empty()) entry.hints.push_back({note, {}, {}, std::nullopt});
      }
      result.entries.push_back(std::move(entry));
    }
    result.wide = WhyWide(table_[i], result.passed, heard);
    results.push_back(std::move(result));
  }
  return results;
}

namespace {

std::string IndexLabel(const TableIndex& index) {
  std::string label;
  for (const TableEntry& entry : index.entries)
    label += (label.empty() ? "" : " and ") + Label(entry);
  if (label.empty()) label = "filter index " + std::to_string(index.index);
  return label;
}

std::string DescribeMiss(const TableEntry& entry, const NearMiss& miss) {
  const ApcfCondition& c = entry.condition;
  const Comparison& compared = miss.comparison;
  std::string line = "    " + miss.address + " " + ble::ComparedFieldName(compared.field) + " " +
                     Readable(c, compared);
  const ApcfPatternForm form = FormOf(c);
  const bool readable = IsUuid(c) ||
                        (form == ApcfPatternForm::kUuidAndData && compared.uuidSize != 0) ||
                        (form == ApcfPatternForm::kCompanyAndData && compared.content.size() >= 2);
  char detail[128];
  if (compared.outcome == CompareOutcome::kDiffers) {
    const uint8_t mask = RowOf(c).masked ? c.mask[compared.at] : 0xFF;
    std::snprintf(detail, sizeof(detail), "byte %zu differs (pattern %02x, mask %02x, report %02x)",
                  compared.at, c.pattern[compared.at], mask, compared.content[compared.at]);
  } else {
    std::snprintf(detail, sizeof(detail), "ends at byte %zu of the pattern's %zu", compared.at,
                  c.pattern.size());
  }
  if (readable) {
    line += " (on the wire " + Hex(compared.content) + ": " + detail + ")";
  } else {
    line += std::string(": ") + detail;
  }
  return line + "\n";
}

std::string HintLine(const Hint& hint, const char* indent) {
  std::string line = std::string(indent) + "hint: " + hint.text;
  if (!hint.option.empty()) {
    line += ": " + Printable(hint.option) + " matches " + ShareText(hint.share);
    if (hint.delivered) {
      line += " on their own data, " + Counted(hint.delivered->reports, "report") +
              " as the scan delivers them, with their advertisers' other PDUs";
    }
  }
  return line + "\n";
}

// The first filter index above those in use and those typed.
uint8_t FreeIndex(const std::vector<TableIndex>& table) {
  std::set<unsigned> used;
  for (const TableIndex& index : table) used.insert(index.index);
  for (unsigned i = 1; i < 256; ++i) {
    if (used.count(i) == 0) return static_cast<uint8_t>(i);
  }
  return 0;
}

// The entry's option with its own filter index.
std::string OwnIndex(const TableEntry& entry, uint8_t index) {
  if (entry.source.kind != FilterSource::Kind::kOption) return {};
  const std::string& text = entry.source.text;
  const size_t suffix = SuffixStart(text);
  const size_t hash = text.find('#', suffix);
  return OptionName(entry) + " " + text.substr(0, suffix) + "@" + std::to_string(index) +
         (hash == std::string::npos ? "" : text.substr(hash));
}

std::string WarningLine(const TableIndex& index, const Share& passed, const Share& heard,
                        const std::string& wide) {
  return "warning: " + IndexLabel(index) + " passes " + std::to_string(passed.reports) + " of " +
         Counted(heard.reports, "report") + ", " + (passed.moreDevices ? "at least " : "") +
         std::to_string(passed.devices) + " of " + Counted(heard.devices, "device") + ": " + wide +
         "\n";
}

}  // namespace

std::string FormatWarnings(const FilterCheck& check, const std::vector<IndexResult>& results) {
  std::string text;
  const Share heard = check.Heard();
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].wide.empty()) continue;
    text += WarningLine(check.Table()[i], results[i].passed, heard, results[i].wide);
  }
  return text;
}

std::string FormatWarnings(const std::vector<TableIndex>& table,
                           const simhub::FilterTallies& tallies) {
  std::string text;
  // Heard devices past the bound are not told apart, as in FilterCheck.
  const Share heard{tallies.heard, tallies.heardDevices.Count()};
  for (const TableIndex& index : table) {
    const auto found = tallies.indexes.find(index.index);
    const Share passed = found == tallies.indexes.end()
                             ? Share{}
                             : ShareOf(found->second.passed, found->second.passedDevices);
    const std::string wide = WhyWide(index, passed, heard);
    if (!wide.empty()) text += WarningLine(index, passed, heard, wide);
  }
  return text;
}

std::string FormatExplanations(const FilterCheck& check, const std::vector<IndexResult>& results) {
  std::string text;
  const Share heard = check.Heard();
  const uint8_t freeIndex = FreeIndex(check.Table());
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].passed.reports != 0) continue;
    const TableIndex& index = check.Table()[i];
    for (size_t j = 0; j < index.entries.size(); ++j) {
      const TableEntry& entry = index.entries[j];
      const EntryResult& e = results[i].entries[j];
      text += Label(entry) + ", filter index " + std::to_string(index.index) +
              ", matched none of " + Counted(heard.reports, "report") + "\n";
      if (entry.source.kind == FilterSource::Kind::kOption &&
          FormOf(entry.condition) != ApcfPatternForm::kText) {
        text += "  sent as " + WireForm(entry.condition) + " (the bytes on the wire)\n";
      }
      if (e.alone.reports != 0) {
        std::string others;
        for (size_t k = 0; k < index.entries.size(); ++k) {
          if (k != j) others += (others.empty() ? "" : ", ") + Label(index.entries[k]);
        }
        text += "  alone it matches " + ShareText(e.alone) + ", but under filter index " +
                std::to_string(index.index) + " a report must also match " +
                (others.empty() ? "the index's other features" : others) + ", and none does\n";
        const std::string own = OwnIndex(entry, freeIndex);
        if (!own.empty() && freeIndex != 0) {
          text += HintLine({"filter index " + std::to_string(index.index) +
                                " is used twice, and its filters must all match: give this one "
                                "its own index",
                            own, e.alone, e.aloneDelivered},
                           "  ");
        }
        continue;
      }
      const bool hinted = FormOf(entry.condition) == ApcfPatternForm::kAddress && !e.hints.empty();
      if (e.nearest.empty() && hinted) {
        // The hint says where the address is.
      } else if (e.nearest.empty()) {
        text += "  no report has " + FieldWanted(entry.condition) + " to compare with\n";
      } else {
        text += "  nearest:\n";
        for (const NearMiss& miss : e.nearest) text += DescribeMiss(entry, miss);
      }
      for (const Hint& hint : e.hints) text += HintLine(hint, "  ");
    }
  }
  return text;
}

}  // namespace scantool
