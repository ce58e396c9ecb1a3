// SPDX-License-Identifier: Apache-2.0
#pragma once

// Offloads BLE scanning to the sensor hub's BLE sensor.
//
// Threads. The four functions run on the caller's threads. The hub's answer
// to the sensor lookup is handled on a thread of the lookup, and the report
// callback runs on the hub connection's event thread. The library has no
// threads of its own.
//
// Results. No function returns one: every outcome is a line in the sensor
// log (sns_log_message of the platform), level 1 for failures, 2 for progress
// and ignored input, 3 for per-event detail. Each line starts
// "<function>:<line>, <function>: ".
//
// Overlap. The caller must not overlap OpenBleSsc or CloseBleSsc with any
// other call of these four functions, nor run two OpenBleSsc at once.
// SendRequestToSsc and SendScanDataToSsc may run concurrently with each other
// and with themselves, and from inside the report callback.
//
// Platform. The shared object leaves the sensor-hub client API undefined
// (qsh_interface::create, suid_lookup, sensors_log, sns_log_message,
// memset_s): the executable links the phone's platform libraries, or the host
// stand-in on a workstation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Marks the public API; the library is built with hidden visibility.
#define SSC_BLE_EXPORT __attribute__((visibility("default")))

// One scan client's filter, encoded as one APCF "add" command (HCI opcode
// 0xFD57). filterType picks the APCF sub-command and which fields are read:
//   2 service UUID (0x03), 3 service solicitation UUID (0x04): uuidLen picks
//     uuid16, uuid32 or uuid128 and the matching mask; uuidMaskAbsent
//     non-zero sends an all-0xFF mask (exact match) instead of the mask.
//     With any other uuidLen the client's filter is sent empty.
//   4 local name (0x05): localName, a prefix pattern.
//   5 service data with a 16-bit service UUID (0x07): serviceUuid16 and
//     serviceUuidMask16, then serviceData with serviceDataMask. Data and data
//     mask are sent only when both are non-empty.
//   6 service data (0x07): serviceData with serviceDataMask.
//   Any other type is logged ("unhandled filter type") and sent without a
//   command.
// Fields a type does not read have no effect. A mask bit of 1 means "compare
// this bit"; mask bytes missing for sent data bytes are sent as 0xFF and mask
// bytes beyond the data are ignored. Multi-byte integers are host values,
// sent little-endian; the 16-byte arrays are sent as stored. The library only
// reads a record.
struct FilterData {
  uint8_t filterType;                    // 2 to 6, see above.
  uint8_t uuidLen;                       // Types 2, 3: UUID length in bytes, 2, 4 or 16.
  uint16_t uuid16;                       // Types 2, 3 with uuidLen 2: the UUID.
  uint32_t uuid32;                       // Types 2, 3 with uuidLen 4: the UUID.
  uint8_t uuid128[16];                   // Types 2, 3 with uuidLen 16: the UUID.
  uint16_t uuidMask16;                   // Mask of uuid16.
  uint32_t uuidMask32;                   // Mask of uuid32.
  uint8_t uuidMask128[16];               // Mask of uuid128.
  std::vector<uint8_t> localName;        // Type 4: name prefix; at most 29 bytes are sent.
  uint16_t serviceUuid16;                // Type 5: 16-bit service UUID that leads the data.
  uint16_t serviceUuidMask16;            // Type 5: its mask; 0 stands for 0xFFFF.
  std::vector<uint8_t> serviceData;      // Types 5, 6: data pattern; at most 27 bytes sent.
  std::vector<uint8_t> serviceDataMask;  // Types 5, 6: mask of serviceData, byte for byte.
  uint8_t uuidMaskAbsent;                // Types 2, 3: non-zero sends an exact-match mask.
};

// One scan client of a scan start; the same meaning for every filter type.
struct ZyntarScanClient {
  uint8_t clientId;       // Sent as the filter's client id, unless the filter is sent empty.
  FilterData filterData;  // Encoded as one APCF "add" command.
  uint8_t filterIndex;    // APCF filter index of that command (its byte 6).
};

using ReportCallback = std::function<void(const std::vector<uint8_t>&)>;

// The installed report callback: empty at load, set by a successful
// OpenBleSsc, emptied by CloseBleSsc. Never assign it; read it only on a
// thread of yours and not while OpenBleSsc or CloseBleSsc runs (non-empty
// after OpenBleSsc means the link opened).
//
// It is called on the connection's event thread, once per advertising
// report, in the hub's order, with no lock of the library held. The vector
// holds one report's bytes and lives only until the call returns: copy it to
// keep it. Every report reaches the one callable that OpenBleSsc installed,
// never a copy, so state kept in a mutable lambda or a functor lives across
// reports, and delivering copies nothing of it, whatever it captures. Each
// report's vector is built for that call alone. Each report takes the
// callback installed at that moment, and
// only while the connection that carried it is the library's current one;
// one that finds no callback is dropped (level 1 "interceptEvents null",
// once per batch). A callable being run is never destroyed under it. It
// holds up the connection's event thread, so return promptly. It may call
// SendRequestToSsc, SendScanDataToSsc and CloseBleSsc.
// An exception it throws passes to the connection and drops the rest of that
// event message.
SSC_BLE_EXPORT extern ReportCallback interceptEvents;

// Sets the sensor log (tag "tavro_ble", level 4, standard error), finds the
// hub's "tavro_ble" sensor, connects, sends the configuration request and
// installs `callback` (an empty one leaves interceptEvents empty).
//
// Blocks the calling thread until the lookup's answer has been handled, the
// configuration request included, or until 2 s pass without it. Logs "succ"
// or "timeout waiting for getting suid complete" (level 2); on timeout
// interceptEvents is left unchanged. Also logged: "tavro_ble sensor is not
// available" (level 1) when the hub has no such sensor, "throw exception"
// (level 1) when the opening throws, and "ssc connection is null" (level 1),
// instead of "succ" and with interceptEvents unchanged, when the platform
// could not create the connection. Opening again replaces the connection; one
// that is reconnecting then is kept, unused, until a later OpenBleSsc or
// CloseBleSsc finds it reconnected and deletes it. Call it on a thread of
// yours, never from the report callback.
SSC_BLE_EXPORT void OpenBleSsc(ReportCallback callback);

// Empties interceptEvents (always), then deletes the connection unless there
// is none or it is reconnecting: "stop lookup" (level 2) or "g_connection is
// null or in_reconnecting" (level 1). Once it returns, no report takes the
// callback; a report that took it just before may still finish, on the
// connection's event thread. Whether deleting waits for that report depends
// on the platform's connection (the host stand-in's does, unless called from
// the callback). A connection left in place keeps sending events, whose
// reports are dropped. May be called any number of times, and from inside
// the report callback.
SSC_BLE_EXPORT void CloseBleSsc();

// Sends a raw command: byte 0 command code, bytes 1-2 little-endian sub-code,
// then parameters. Sub-codes 1, 2, 5, 6, 7 and 0xFD57 forward the whole
// command as an HCI send; 4 sends a request without payload; 8 stops the scan,
// so the three bytes {0x00, 0x08, 0x00} are the scan stop. The bytes are only
// read during the call.
//
// Blocks only while the request is handed to the connection; the hub's
// answer arrives later as an event. Logged at level 1 and not sent: a command
// shorter than 3 bytes ("invalid data length"), a null `data`, no connection
// ("ssc connection is null"), a hand-over that throws ("throw exception").
// Other sub-codes are logged at level 2 and ignored.
SSC_BLE_EXPORT void SendRequestToSsc(const uint8_t* data, size_t length);

// Starts a scan with one APCF filter per scan client, in vector order.
// scanCmd 0 is the scan start, the only command. scanMode 0x0402 (1026) and
// 0x0403 (1027) select the hub's scan modes 51 and 52, which ssc-ble-scan
// calls balanced and low-latency; any other value sends 0. The records are
// only read during the call.
//
// Blocks only while the request is handed to the connection; the hub answers
// with a scan start status, logged at level 2. Logged at level 1 and not
// sent: a vector that never held storage ("filterData is nullptr": note that
// a copy of an empty vector has none, so move a reserved empty vector in), scanCmd
// other than 0 ("not start scan cmd"), and the hand-over failures of
// SendRequestToSsc. A filter type outside 2 to 6 is logged at level 1 and
// that client's filter is sent without a command.
SSC_BLE_EXPORT void SendScanDataToSsc(uint8_t scanCmd, uint16_t scanMode,
                                      std::vector<ZyntarScanClient> scanClients);
