#include "apcf_command.h"

#include <algorithm>

namespace ble {

namespace {

constexpr size_t kHeaderSize = 7;  // 01 57 FD length sub-command action index.
constexpr auto kActionAdd = static_cast<uint8_t>(ApcfAction::kAdd);
constexpr auto kActionDelete = static_cast<uint8_t>(ApcfAction::kDelete);
constexpr auto kActionClear = static_cast<uint8_t>(ApcfAction::kClear);

// Splits parameters into a pattern and a mask of equal halves.
std::optional<ApcfCondition> Halves(ApcfKind kind, const uint8_t* params, size_t size) {
  if (size % 2 != 0) return std::nullopt;
  ApcfCondition condition;
  condition.kind = kind;
  condition.pattern.assign(params, params + size / 2);
  condition.mask.assign(params + size / 2, params + size);
  return condition;
}

}  // namespace

bool IsApcfCommand(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 4 && data[0] == kH4Command && data[1] == (kApcfOpcode & 0xFF) &&
         data[2] == (kApcfOpcode >> 8) && static_cast<size_t>(data[3]) + 4 == size;
}

namespace {

bool HasApcfOpcode(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 3 && data[0] == kH4Command && data[1] == (kApcfOpcode & 0xFF) &&
         data[2] == (kApcfOpcode >> 8);
}

// The condition of an add whose parameters start at `params`; nothing when
// they do not fit the sub-command's layout.
std::optional<ApcfCondition> AddedCondition(uint8_t subCommand, const uint8_t* params,
                                            size_t paramSize) {
  switch (subCommand) {
    case static_cast<uint8_t>(ApcfKind::kServiceUuid):
    case static_cast<uint8_t>(ApcfKind::kSolicitationUuid):
      if (paramSize != 4 && paramSize != 8 && paramSize != 32) return std::nullopt;
      return Halves(static_cast<ApcfKind>(subCommand), params, paramSize);
    case static_cast<uint8_t>(ApcfKind::kLocalName):
      return ApcfCondition{ApcfKind::kLocalName, 0, Bytes(params, params + paramSize),
                           Bytes(paramSize, 0xFF)};
    case static_cast<uint8_t>(ApcfKind::kServiceData):
      // The 16-bit UUID form (UUID, data, UUID mask, data mask) is itself a
      // pattern of UUID+data followed by its mask, so both forms split in halves.
      return Halves(ApcfKind::kServiceData, params, paramSize);
    default:
      return std::nullopt;
  }
}

bool IsModelledKind(uint8_t subCommand) {
  switch (subCommand) {
    case static_cast<uint8_t>(ApcfKind::kServiceUuid):
    case static_cast<uint8_t>(ApcfKind::kSolicitationUuid):
    case static_cast<uint8_t>(ApcfKind::kLocalName):
    case static_cast<uint8_t>(ApcfKind::kServiceData):
      return true;
    default:
      return false;
  }
}

}  // namespace

HciCommand DecodeHciCommand(const uint8_t* data, size_t size) {
  HciCommand command;
  if (!HasApcfOpcode(data, size)) return command;
  if (!IsApcfCommand(data, size)) {
    command.kind = HciCommandKind::kApcfMalformed;
    return command;
  }
  command.kind = HciCommandKind::kApcfOther;
  // Enable and the other short commands carry no action or index.
  if (size < kHeaderSize) return command;
  command.subCommand = data[4];
  command.action = data[5];
  command.filterIndex = data[6];
  switch (data[5]) {
    case kActionAdd:
      if (!IsModelledKind(command.subCommand)) return command;
      command.condition =
          AddedCondition(command.subCommand, data + kHeaderSize, size - kHeaderSize);
      if (!command.condition) {
        command.kind = HciCommandKind::kApcfMalformed;
        return command;
      }
      command.condition->filterIndex = command.filterIndex;
      command.kind = HciCommandKind::kApcfAdd;
      return command;
    case kActionDelete:
      command.kind = HciCommandKind::kApcfDelete;
      return command;
    case kActionClear:
      command.kind = HciCommandKind::kApcfClear;
      return command;
    default:
      return command;
  }
}

Bytes RawSendCommand(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 3) return {};
  Bytes command(data, data + size);
  command[0] = kH4Command;
  return command;
}

std::optional<ApcfCondition> ParseApcfCommand(const uint8_t* data, size_t size) {
  return DecodeHciCommand(data, size).condition;
}

}  // namespace ble
