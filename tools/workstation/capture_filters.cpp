// SPDX-License-Identifier: Apache-2.0
#include "capture_filters.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "apcf_command.h"
#include "sim_time.h"

namespace scantool {

namespace {

std::chrono::steady_clock::duration Scaled(uint64_t offsetUs, double speed) {
  return simhub::SaturatingDuration(
      std::chrono::duration<double, std::micro>(static_cast<double>(offsetUs) / speed));
}

}  // namespace

void AddCaptureFilters(const simhub::Scenario& scenario, double speed, ScanPlan& plan) {
  // Read as they are sent: a long capture holds hundreds of thousands.
  auto reader = std::make_shared<simhub::CommandReader>(scenario);
  auto command = std::make_shared<simhub::TimedCommand>();
  plan.moreTimed = [reader, command, speed](TimedRaw& raw) {
    if (!reader->Next(*command)) return false;
    raw.after = Scaled(command->offsetUs, speed);
    // At full speed the hub's timeline says when: each as the phone sent it.
    raw.paced = std::isinf(speed);
    raw.bytes.swap(command->command);
    return true;
  };
}

std::chrono::steady_clock::duration CaptureFiltersLength(const simhub::Scenario& scenario,
                                                         double speed) {
  if (simhub::CommandCount(scenario) == 0) return std::chrono::steady_clock::duration::zero();
  // A second past it, as for the reports: the last one is sent, and answered.
  const auto last = Scaled(simhub::LastCommandOffsetUs(scenario), speed);
  const auto margin = std::chrono::seconds(1);
  if (last > std::chrono::steady_clock::duration::max() - margin) return last;
  return last + margin;
}

namespace {

// What the model does with an index's delivery mode and timeouts, where it
// differs from what the parameters ask; empty where it does as asked.
std::string DeliveryNote(unsigned index, const ble::ApcfFilterParameters& p) {
  char text[320];
  switch (p.delivery) {
    case ble::ApcfDelivery::kImmediate:
      return {};
    case ble::ApcfDelivery::kOnFound:
      std::snprintf(text, sizeof(text),
                    "filter %u asks on-found delivery (found timeout %u ms and count %u, "
                    "lost timeout %u ms); the model delivers each report from RSSI %d dBm on, "
                    "while RSSI stays at %d dBm or more, and has no timeouts and no tracking "
                    "events\n",
                    index, static_cast<unsigned>(p.onFoundTimeoutMs),
                    static_cast<unsigned>(p.onFoundTimeoutCount),
                    static_cast<unsigned>(p.onLostTimeoutMs), p.rssiHigh, p.rssiLow);
      return text;
    case ble::ApcfDelivery::kBatched:
      std::snprintf(text, sizeof(text),
                    "filter %u asks batched delivery; the model holds its reports back and "
                    "offers no batch scan read\n",
                    index);
      return text;
  }
  return {};
}

}  // namespace

void PrintDeliveryNotes(const simhub::FilterTallies& tallies, std::FILE* out) {
  for (const auto& [index, tally] : tallies.indexes) {
    if (tally.parameters) std::fputs(DeliveryNote(index, *tally.parameters).c_str(), out);
  }
}

void PrintFilterTallies(const simhub::FilterTallies& tallies, const simhub::HubOptions& hub,
                        std::FILE* out) {
  const std::vector<simhub::TableSize> sizes = simhub::ControllerTableSizes(hub);
  std::fprintf(out, "\n%-6s %8s  %s\n", "index", "passed", "features");
  for (const auto& [index, tally] : tallies.indexes) {
    std::fprintf(out, "%-6u %8llu  %s\n", static_cast<unsigned>(index),
                 static_cast<unsigned long long>(tally.passed),
                 ble::FeatureNames(tally.features).c_str());
  }
  std::fprintf(out, "%llu reports passed no index; %llu passed with no filter in force\n",
               static_cast<unsigned long long>(tallies.dropped),
               static_cast<unsigned long long>(tallies.unfiltered));
  std::fprintf(out,
               "%llu passed on their own data; %llu as the other PDU of a matched advertiser\n",
               static_cast<unsigned long long>(tallies.ownData),
               static_cast<unsigned long long>(tallies.otherPdu));
  PrintDeliveryNotes(tallies, out);
  std::fprintf(out, "\n%-20s %5s  %s\n", "controller table", "size", "from");
  for (const simhub::TableSize& table : sizes) {
    std::fprintf(out, "%-20s %5zu  %s\n", table.name.c_str(), table.size, table.source.c_str());
  }
  PrintControllerProfile(hub, out);
}

void PrintControllerProfile(const simhub::HubOptions& hub, std::FILE* out) {
  const simhub::ChosenProfile chosen = simhub::ControllerProfileOf(hub);
  std::fprintf(out, "controller profile %s, from %s\n", simhub::ProfileName(chosen.profile).c_str(),
               chosen.source.c_str());
  const simhub::Scenario& scenario = *hub.scenario;
  if (!scenario.inferred) return;
  const simhub::InferredController& inferred = *scenario.inferred;
  std::fprintf(out, "  the capture's answers: %zu of %zu table answers fit the profile %s\n",
               inferred.explained, inferred.answers, simhub::ProfileName(inferred.profile).c_str());
  for (const std::string& line : inferred.evidence) {
    std::fprintf(out, "  %s\n", line.c_str());
  }
  if (!inferred.presets.empty()) {
    std::string indices;
    for (const simhub::PresetFilter& preset : inferred.presets) {
      indices += (indices.empty() ? "" : ", ") + std::to_string(preset.index) + " (frame " +
                 std::to_string(preset.frame) + ")";
    }
    std::fprintf(out, "  filters set before the capture began, deleted in it: %s\n",
                 indices.c_str());
  }
  if (scenario.orphanAnswers != 0) {
    std::fprintf(
        out, "  %zu APCF answers with no command before them skipped, the first at frame %llu\n",
        scenario.orphanAnswers, static_cast<unsigned long long>(scenario.firstOrphanFrame));
  }
  for (const auto& [frame, what] : inferred.unexplained) {
    std::fprintf(out, "  no rule explains frame %llu: %s\n", static_cast<unsigned long long>(frame),
                 what.c_str());
  }
  if (!inferred.warning.empty()) std::fprintf(out, "  %s\n", inferred.warning.c_str());
}

}  // namespace scantool
