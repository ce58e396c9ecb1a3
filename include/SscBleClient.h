#pragma once

// Offloads BLE scanning to the sensor hub's BLE sensor.
//
// Threads: the four functions run on the caller's threads; the report
// callback runs on the hub connection's event thread. The library has no
// threads of its own and returns no results: every failure is a line in the
// sensor log.
//
// The caller must not overlap OpenBleSsc or CloseBleSsc with any other call
// of these four functions. SendRequestToSsc and SendScanDataToSsc may run
// concurrently with each other.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#define SSC_BLE_EXPORT __attribute__((visibility("default")))

// One scan client's filter. Which fields are read depends on filterType:
//   2 service UUID, 3 service solicitation UUID: uuidLen (2, 4 or 16) picks
//     uuid16/uuid32/uuid128 and the matching mask; uuidMaskAbsent non-zero
//     sends an all-0xFF mask (exact match) instead of the mask fields.
//   4 local name: localName, a prefix pattern; at most 29 bytes are sent.
//   5 service data with a 16-bit service UUID: serviceUuid16 and its mask
//     serviceUuidMask16 (0 means 0xFFFF), then serviceData with
//     serviceDataMask; at most 27 data bytes are sent.
//   6 service data: serviceData with serviceDataMask; at most 27 bytes.
// A mask bit of 1 means "compare this bit". Mask bytes missing for sent data
// bytes are sent as 0xFF. Multi-byte integers are host values; the 16-byte
// arrays are sent as stored.
struct FilterData {
  uint8_t filterType;
  uint8_t uuidLen;
  uint16_t uuid16;
  uint32_t uuid32;
  uint8_t uuid128[16];
  uint16_t uuidMask16;
  uint32_t uuidMask32;
  uint8_t uuidMask128[16];
  std::vector<uint8_t> localName;
  uint16_t serviceUuid16;
  uint16_t serviceUuidMask16;
  std::vector<uint8_t> serviceData;
  std::vector<uint8_t> serviceDataMask;
  uint8_t uuidMaskAbsent;
};

// One scan client of a scan start.
struct ZyntarScanClient {
  uint8_t clientId;       // Reported back to the hub as the filter's client id.
  FilterData filterData;  // Encoded as one APCF "add" command.
  uint8_t filterIndex;    // APCF filter index of that command.
};

using ReportCallback = std::function<void(const std::vector<uint8_t>&)>;

// The installed report callback. Written only by OpenBleSsc and CloseBleSsc;
// read it if you must, never assign it. Each call receives one advertising
// report, valid only until the call returns: copy it to keep it.
SSC_BLE_EXPORT extern ReportCallback interceptEvents;

// Finds the hub's "tavro_ble" sensor, connects, sends the configuration
// request and installs a copy of `callback`. Blocks until the hub answers or
// 2 s pass without an answer; the log says which ("succ" or "timeout ...").
// On timeout the installed callback is left unchanged.
SSC_BLE_EXPORT void OpenBleSsc(ReportCallback callback);

// Removes the report callback (always), then deletes the connection unless
// there is none or it is reconnecting. Safe to call from inside the report
// callback; a report being delivered finishes first.
SSC_BLE_EXPORT void CloseBleSsc();

// Sends a raw command: byte 0 command code, bytes 1-2 little-endian sub-code,
// then parameters. Sub-codes 1, 2, 5, 6, 7 and 0xFD57 forward the whole
// command as an HCI send; 4 sends a request without payload; 8 stops the scan;
// anything else is logged and ignored. Commands shorter than 3 bytes are
// refused. The bytes are only read during the call.
SSC_BLE_EXPORT void SendRequestToSsc(const uint8_t* data, size_t length);

// Starts a scan (scanCmd must be 0) with one APCF filter per scan client.
// scanMode 0x0402 and 0x0403 select the hub's scan modes 51 and 52; any other
// value sends 0. A vector that never held storage is refused.
SSC_BLE_EXPORT void SendScanDataToSsc(uint8_t scanCmd, uint16_t scanMode,
                                      std::vector<ZyntarScanClient> scanClients);
