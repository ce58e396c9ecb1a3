// SPDX-License-Identifier: Apache-2.0
#pragma once

// Inputs shared by the library's benchmarks and their baselines, and the
// bare-protobuf baselines themselves: the same bytes and messages, built
// with the generated classes and nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SscBleClient.h"
#include "qsh_interface.h"
#include "sensor_uid.h"

namespace bench {

constexpr uint16_t kScanModeBalanced = 0x0402;

// One H4 LE Advertising Report event with 31 bytes of advertising data.
std::vector<uint8_t> AdvertisingReport(int index);
// An encoded sns_client_event_msg holding one 1102 event of `batch` reports.
std::string AdvertisingEnvelope(int batch);

// `count` scan clients cycling through the filter types 2 to 6 with
// realistic patterns (UUID sizes 2, 4 and 16, names, service data).
std::vector<ZyntarScanClient> MixedScanClients(int count);
// One client of each packet layout, named for the benchmark table.
struct NamedClient {
  const char* name;
  ZyntarScanClient client;
};
std::vector<NamedClient> OneClientPerLayout();

// A caller's raw HCI command for sub-code 0xFD57 (sent as message id 603).
std::vector<uint8_t> RawApcfCommand();

// The report callback both sides deliver to; it reads every report.
void ConsumeReport(const std::vector<uint8_t>& report);
uint64_t ConsumedBytes();
// The same work as a caller's lambda typically does it: through three
// captured pointers, past the small buffer of std::function.
ReportCallback CapturingConsumer();

// Baselines.

// Decodes the envelope and each advertising result, builds each report
// vector and calls `callback` with it.
void BareEventPath(const uint8_t* data, size_t size, const ReportCallback& callback);

// Builds and serializes the request envelope for one payload, with the
// builder the tests check the library's envelopes against.
std::string BareEnvelope(const sensor_uid& suid, uint32_t msgId, const std::string& payload);

// The scan start of `clients` with their already built filter packets
// (`packets[i]` empty for a client without one), sent as message id 610.
void BareScanStart(uint16_t scanMode, std::vector<ZyntarScanClient> clients,
                   const std::vector<std::string>& packets, qsh_interface& connection);

// One raw command as an HCI send, message id 603.
void BareHciSend(const uint8_t* data, size_t length, qsh_interface& connection);

// The filter packets inside an encoded 610 request envelope, one per filter.
std::vector<std::string> PacketsOfScanStart(const std::string& envelope);

}  // namespace bench
