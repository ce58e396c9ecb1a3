#pragma once

// Advertising packet content filter commands (APCF, HCI vendor opcode 0xFD57):
// decoding an H4 command into what it is, once, for the hub and the tools.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ad_data.h"

namespace ble {

// HCI command packet indicator and the APCF opcode, little-endian on the wire.
constexpr uint8_t kH4Command = 0x01;
constexpr uint16_t kApcfOpcode = 0xFD57;

// APCF actions (byte 5 of a command).
enum class ApcfAction : uint8_t { kAdd = 0x00, kDelete = 0x01, kClear = 0x02 };

enum class ApcfKind : uint8_t {
  kServiceUuid = 0x03,
  kSolicitationUuid = 0x04,
  kLocalName = 0x05,
  kServiceData = 0x07,
};

struct ApcfCondition {
  ApcfKind kind = ApcfKind::kServiceUuid;
  uint8_t filterIndex = 0;
  Bytes pattern;
  Bytes mask;  // Same size as pattern; all 0xFF for a local name.
};

// What one H4 HCI command is to the controller's filter engine.
enum class HciCommandKind : uint8_t {
  kNotApcf,        // Another HCI command.
  kApcfAdd,        // An add of a condition the engine models, in `condition`.
  kApcfDelete,     // A delete under `filterIndex`.
  kApcfClear,      // A clear of every condition under `filterIndex`.
  kApcfOther,      // A sub-command or action the engine does not model.
  kApcfMalformed,  // Framing, or an add's parameters, that do not fit the layout.
};

struct HciCommand {
  HciCommandKind kind = HciCommandKind::kNotApcf;
  uint8_t subCommand = 0;
  uint8_t action = 0;  // Byte 5: ApcfAction's values, or another the engine ignores.
  uint8_t filterIndex = 0;
  std::optional<ApcfCondition> condition;  // Set for kApcfAdd only.
};

// Decodes one H4 command (01 57 FD length sub-command action index
// parameters for APCF). Never throws.
HciCommand DecodeHciCommand(const uint8_t* data, size_t size);

// The condition of an APCF add the engine models; nothing for any other
// command.
std::optional<ApcfCondition> ParseApcfCommand(const uint8_t* data, size_t size);

// The H4 HCI command a raw send carries. The library forwards the caller's
// whole command: a command code byte, then the 16-bit sub-code, which is the
// HCI opcode, little-endian, then the rest. The command code stands where
// H4 puts its packet indicator, so the command is the same bytes led by
// 0x01 (a command code of 0x01 makes them an H4 command already). Empty for
// fewer than 3 bytes.
Bytes RawSendCommand(const uint8_t* data, size_t size);

// True when `data` frames an H4 command with opcode 0xFD57 and a length byte
// that agrees with its size; says nothing about its parameters.
bool IsApcfCommand(const uint8_t* data, size_t size);

}  // namespace ble
