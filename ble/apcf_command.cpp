// SPDX-License-Identifier: Apache-2.0
#include "apcf_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "apcf_features.h"
#include "apcf_names.h"
#include "bytes.h"

namespace ble {

namespace {

constexpr size_t kHeaderSize = 4;            // 01 57 FD length.
constexpr size_t kParametersShortSize = 13;  // Filtering parameters without tracking entries.
constexpr size_t kParametersLongSize = 15;   // With them.

bool HasApcfOpcode(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 3 && data[0] == kH4Command && LoadLe16(data + 1) == kApcfOpcode;
}

// The entry whose parameters start at `params`, by its feature's layout;
// nothing for a sub-command without one or parameters that do not fit it.
std::optional<ApcfCondition> Entry(uint8_t subCommand, const uint8_t* params, size_t size) {
  const ApcfFeature* feature = FindApcfPatternFeature(subCommand);
  if (feature == nullptr) return std::nullopt;
  std::optional<ApcfCondition> condition = feature->decode(params, size);
  if (condition) condition->kind = static_cast<ApcfKind>(subCommand);
  return condition;
}

std::optional<ApcfFilterParameters> Parameters(const uint8_t* p, size_t size) {
  if (size != kParametersShortSize && size != kParametersLongSize) return std::nullopt;
  if (p[4] > static_cast<uint8_t>(ApcfLogic::kAnd)) return std::nullopt;
  if (p[6] > static_cast<uint8_t>(ApcfDelivery::kBatched)) return std::nullopt;
  ApcfFilterParameters parameters;
  parameters.features = LoadLe16(p);
  parameters.listLogic = LoadLe16(p + 2);
  parameters.filterLogic = static_cast<ApcfLogic>(p[4]);
  parameters.rssiHigh = static_cast<int8_t>(p[5]);
  parameters.delivery = static_cast<ApcfDelivery>(p[6]);
  parameters.onFoundTimeoutMs = LoadLe16(p + 7);
  parameters.onFoundTimeoutCount = p[9];
  parameters.rssiLow = static_cast<int8_t>(p[10]);
  parameters.onLostTimeoutMs = LoadLe16(p + 11);
  if (size == kParametersLongSize) parameters.trackingEntries = LoadLe16(p + 13);
  return parameters;
}

// Action, index and parameters of a sub-command other than enable and read
// extended features; `p` starts at the action.
void DecodeFilterCommand(HciCommand& command, const uint8_t* p, size_t size) {
  command.kind = HciCommandKind::kApcfMalformed;
  if (size == 0) return;
  command.action = p[0];
  command.hasAction = true;
  const bool parametersCommand =
      command.subCommand == static_cast<uint8_t>(ApcfSubCommand::kFilterParameters);
  switch (static_cast<ApcfAction>(command.action)) {
    case ApcfAction::kClear:
      if (size > 2) return;
      command.allIndexes = size == 1;
      if (size == 2) command.filterIndex = p[1];
      command.kind = HciCommandKind::kApcfClear;
      return;
    case ApcfAction::kDelete:
      if (size < 2) return;
      command.filterIndex = p[1];
      if (parametersCommand) {
        // Some stacks repeat the parameters in a delete; only the index counts.
        if (size != 2 && !Parameters(p + 2, size - 2)) return;
      } else {
        command.condition = Entry(command.subCommand, p + 2, size - 2);
        if (!command.condition) return;
        command.condition->filterIndex = command.filterIndex;
      }
      command.kind = HciCommandKind::kApcfDelete;
      return;
    case ApcfAction::kAdd:
      if (size < 2) return;
      command.filterIndex = p[1];
      if (parametersCommand) {
        command.parameters = Parameters(p + 2, size - 2);
        if (!command.parameters) return;
      } else {
        command.condition = Entry(command.subCommand, p + 2, size - 2);
        if (!command.condition) return;
        command.condition->filterIndex = command.filterIndex;
      }
      command.kind = HciCommandKind::kApcfAdd;
      return;
  }
}

}  // namespace

// Asked for every condition of every report the hub judges: the rows'
// bits by sub-command, laid out when compiled.
constexpr std::array<uint16_t, 256> kFeatureBits = [] {
  std::array<uint16_t, 256> bits{};
  for (const ApcfFeature& feature : kApcfFeatures) {
    if (feature.subCommand != kNoSubCommand) bits[feature.subCommand] = feature.bit;
  }
  return bits;
}();

uint16_t FeatureBit(ApcfKind kind) { return kFeatureBits[static_cast<uint8_t>(kind)]; }

std::string FeatureNames(uint16_t features) {
  std::string text;
  for (const ApcfFeature& name : kApcfFeatures) {
    if ((features & name.bit) == 0) continue;
    text += text.empty() ? name.words : std::string(", ") + name.words;
    features = static_cast<uint16_t>(features & ~name.bit);
  }
  if (features != 0) {
    char rest[16];
    std::snprintf(rest, sizeof(rest), "%s0x%04X", text.empty() ? "" : ", ", features);
    text += rest;
  }
  return text.empty() ? "none" : text;
}

bool SameEntry(const ApcfCondition& a, const ApcfCondition& b) {
  return a.kind == b.kind && a.filterIndex == b.filterIndex && a.pattern == b.pattern &&
         a.mask == b.mask && a.addressType == b.addressType && a.adType == b.adType;
}

bool IsApcfCommand(const uint8_t* data, size_t size) {
  return HasApcfOpcode(data, size) && size >= 4 && static_cast<size_t>(data[3]) + 4 == size;
}

HciCommand DecodeHciCommand(const uint8_t* data, size_t size) {
  HciCommand command;
  if (!HasApcfOpcode(data, size)) return command;
  command.kind = HciCommandKind::kApcfMalformed;
  if (size > kHeaderSize) {
    command.subCommand = data[kHeaderSize];
    command.hasSubCommand = true;
  }
  if (!IsApcfCommand(data, size) || !command.hasSubCommand) return command;
  const uint8_t* p = data + kHeaderSize + 1;
  const size_t rest = size - kHeaderSize - 1;
  switch (static_cast<ApcfSubCommand>(command.subCommand)) {
    case ApcfSubCommand::kEnable:
      if (rest == 1 && p[0] <= 1) {
        command.enable = p[0];
        command.kind = HciCommandKind::kApcfEnable;
      }
      return command;
    case ApcfSubCommand::kReadExtendedFeatures:
      if (rest == 0) command.kind = HciCommandKind::kApcfReadFeatures;
      return command;
    case ApcfSubCommand::kFilterParameters:
      DecodeFilterCommand(command, p, rest);
      return command;
    default:
      if (FindApcfPatternFeature(command.subCommand) == nullptr) {
        command.kind = HciCommandKind::kApcfOther;
        return command;
      }
      DecodeFilterCommand(command, p, rest);
      return command;
  }
}

namespace {

// The H4 header and the action and index of an add; the length is set by Finish.
Bytes StartAdd(uint8_t subCommand, uint8_t filterIndex) {
  Bytes command = {kH4Command};
  AppendLe16(command, kApcfOpcode);
  for (const uint8_t byte :
       {uint8_t{0}, subCommand, static_cast<uint8_t>(ApcfAction::kAdd), filterIndex})
    command.push_back(byte);
  return command;
}

Bytes Finish(Bytes command) {
  if (command.size() - kHeaderSize > 0xFF) return {};
  command[3] = static_cast<uint8_t>(command.size() - kHeaderSize);
  return command;
}

}  // namespace

Bytes EncodeApcfAdd(const ApcfCondition& condition) {
  const ApcfFeature* feature = FindApcfPatternFeature(condition.kind);
  if (feature == nullptr || condition.mask.size() != condition.pattern.size()) return {};
  Bytes command = StartAdd(static_cast<uint8_t>(condition.kind), condition.filterIndex);
  if (!feature->encode(condition, command)) return {};
  // What the decoder refuses is no command: one layout, read and written.
  command = Finish(std::move(command));
  if (!ParseApcfCommand(command.data(), command.size())) return {};
  return command;
}

Bytes EncodeApcfFilterParameters(uint8_t filterIndex, const ApcfFilterParameters& parameters) {
  Bytes command = StartAdd(static_cast<uint8_t>(ApcfSubCommand::kFilterParameters), filterIndex);
  AppendLe16(command, parameters.features);
  AppendLe16(command, parameters.listLogic);
  command.push_back(static_cast<uint8_t>(parameters.filterLogic));
  command.push_back(static_cast<uint8_t>(parameters.rssiHigh));
  command.push_back(static_cast<uint8_t>(parameters.delivery));
  AppendLe16(command, parameters.onFoundTimeoutMs);
  command.push_back(parameters.onFoundTimeoutCount);
  command.push_back(static_cast<uint8_t>(parameters.rssiLow));
  AppendLe16(command, parameters.onLostTimeoutMs);
  if (parameters.trackingEntries) AppendLe16(command, *parameters.trackingEntries);
  return Finish(std::move(command));
}

Bytes RawSendCommand(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 3) return {};
  Bytes command(data, data + size);
  command[0] = kH4Command;
  return command;
}

std::optional<ApcfCondition> ParseApcfCommand(const uint8_t* data, size_t size) {
  HciCommand command = DecodeHciCommand(data, size);
  if (command.kind != HciCommandKind::kApcfAdd) return std::nullopt;
  return std::move(command.condition);
}

}  // namespace ble
