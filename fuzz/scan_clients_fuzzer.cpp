// SPDX-License-Identifier: Apache-2.0
// Arbitrary scan-client records, byte vectors included, into a scan start.
// Checks the request's shape: one filter per record, the count, and that
// every filter packet is a well-framed APCF command of the record's index.
//
// Input, front to back:
//   flags byte: bit 0, a scanCmd byte follows (otherwise 0); bit 1, the vector
//     never holds storage; bit 2, storage is reserved before the records;
//   scanMode (16 bits); record count byte (modulo kMaxRecords + 1);
//   per record: clientId, filterIndex, filterType, uuidLen, uuid16, uuid32,
//     uuid128 (16 bytes), uuidMask16, uuidMask32, uuidMask128 (16 bytes),
//     localName, serviceUuid16, serviceUuidMask16, serviceData,
//     serviceDataMask, uuidMaskAbsent. Byte vectors are a length byte and
//     their bytes; integers are little-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "SscBleClient.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "sns_client.pb.h"
#include "tavro_ble.pb.h"

namespace {

constexpr size_t kMaxRecords = 16;
// The longest APCF command: header, 16-bit UUID, 27 data bytes, mask, data mask.
constexpr size_t kMaxPacket = 7 + 2 + 27 + 2 + 27;

void Fill(FuzzInput& in, uint8_t (&bytes)[16]) {
  const std::vector<uint8_t> taken = in.Bytes(sizeof(bytes));
  std::memset(bytes, 0, sizeof(bytes));
  if (!taken.empty()) std::memcpy(bytes, taken.data(), taken.size());
}

ZyntarScanClient DecodeRecord(FuzzInput& in) {
  ZyntarScanClient client{};
  client.clientId = in.Byte();
  client.filterIndex = in.Byte();
  FilterData& f = client.filterData;
  f.filterType = in.Byte();
  f.uuidLen = in.Byte();
  f.uuid16 = in.U16();
  f.uuid32 = in.U32();
  Fill(in, f.uuid128);
  f.uuidMask16 = in.U16();
  f.uuidMask32 = in.U32();
  Fill(in, f.uuidMask128);
  f.localName = in.ShortBytes();
  f.serviceUuid16 = in.U16();
  f.serviceUuidMask16 = in.U16();
  f.serviceData = in.ShortBytes();
  f.serviceDataMask = in.ShortBytes();
  f.uuidMaskAbsent = in.Byte();
  return client;
}

int32_t ExpectedScanMode(uint16_t scanMode) {
  return scanMode == 0x0402 ? 51 : scanMode == 0x0403 ? 52 : 0;
}

void CheckPacket(const std::string& packet, const ZyntarScanClient& client) {
  FUZZ_CHECK(packet.size() >= 7 && packet.size() <= kMaxPacket);
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  FUZZ_CHECK(p[0] == 0x01 && p[1] == 0x57 && p[2] == 0xFD);
  FUZZ_CHECK(p[3] == packet.size() - 4);
  FUZZ_CHECK(p[5] == 0x00 && p[6] == client.filterIndex);
}

void CheckScanStart(const std::string& encoded, uint16_t scanMode,
                    const std::vector<ZyntarScanClient>& clients) {
  sns_client_request_msg request;
  FUZZ_CHECK(request.ParseFromString(encoded));
  FUZZ_CHECK(request.msg_id() == TAVRO_BLE_MSG_ID_SCAN_START);
  tavro_ble_scan_start_cmd start;
  FUZZ_CHECK(start.ParseFromString(request.request().payload()));
  FUZZ_CHECK(start.has_settings() && start.settings().has_scan_mode());
  FUZZ_CHECK(start.settings().scan_mode() == ExpectedScanMode(scanMode));
  FUZZ_CHECK(start.has_filter_count() && start.filter_count() == clients.size());
  FUZZ_CHECK(static_cast<size_t>(start.filters_size()) == clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    const tavro_ble_scan_filter& filter = start.filters(static_cast<int>(i));
    if (filter.has_hci_cmd()) {
      FUZZ_CHECK(filter.has_client_id());
      CheckPacket(filter.hci_cmd().data(), clients[i]);
    }
    if (filter.has_client_id()) FUZZ_CHECK(filter.client_id() == clients[i].clientId);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzplat::OpenOrDie([](const std::vector<uint8_t>&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t scanCmd = (flags & 0x01) != 0 ? in.Byte() : 0;
  const uint16_t scanMode = in.U16();
  const size_t count = in.Byte() % (kMaxRecords + 1);
  std::vector<ZyntarScanClient> clients;
  if ((flags & 0x02) == 0) {
    if ((flags & 0x04) != 0) clients.reserve(count + 1);
    for (size_t i = 0; i < count; ++i) clients.push_back(DecodeRecord(in));
  }
  const bool refused = clients.data() == nullptr || scanCmd != 0;

  // A copy of an empty vector holds no storage: move an equal vector in, so
  // reserved-but-empty storage reaches the library as it is.
  std::vector<ZyntarScanClient> passed;
  if (clients.capacity() != 0) passed.reserve(clients.capacity());
  passed.assign(clients.begin(), clients.end());

  fuzzplat::ClearRequests();
  SendScanDataToSsc(scanCmd, scanMode, std::move(passed));
  const std::vector<std::string>& sent = fuzzplat::Requests();
  if (refused) {
    FUZZ_CHECK(sent.empty());
  } else {
    FUZZ_CHECK(sent.size() == 1);
    CheckScanStart(sent[0], scanMode, clients);
  }
  return 0;
}
