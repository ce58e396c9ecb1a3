// SPDX-License-Identifier: Apache-2.0
// BuildFilterPacket on its own: its three outcomes, and that building a
// packet touches neither the heap nor the log.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "SscBleClient.cpp"  // NOLINT(bugprone-suspicious-include): reaches internals.
#include "alloc_counter.h"
#include "fake_log.h"
#include "fake_reset.h"

namespace {

// The largest packet any layout produces.
constexpr size_t kLargestPacket = 65;

struct Built {
  PacketOutcome outcome;
  int allocations;
  int sinkCalls;
  size_t length;
  std::array<uint8_t, kLargestPacket> bytes;
};

// Builds one packet with counting on; the sink copies into a stack array.
Built Build(const FilterData& filter, uint8_t filterIndex) {
  Built built{};
  std::array<uint8_t, kLargestPacket> bytes{};
  size_t length = 0;
  int sinkCalls = 0;
  const size_t allocationsBefore = alloc_count::Total();
  const PacketOutcome outcome =
      BuildFilterPacket(filter, filterIndex, [&](const uint8_t* packet, size_t n) {
        ++sinkCalls;
        length = n;
        std::memcpy(bytes.data(), packet, n < bytes.size() ? n : bytes.size());
      });
  built.allocations = static_cast<int>(alloc_count::Total() - allocationsBefore);
  built.outcome = outcome;
  built.sinkCalls = sinkCalls;
  built.length = length;
  built.bytes = bytes;
  return built;
}

FilterData Record(uint8_t filterType, uint8_t uuidLen, uint8_t maskAbsent, size_t nameBytes,
                  size_t dataBytes, size_t maskBytes) {
  FilterData filter{};
  filter.filterType = filterType;
  filter.uuidLen = uuidLen;
  filter.uuidMaskAbsent = maskAbsent;
  filter.localName.assign(nameBytes, 0x61);
  filter.serviceData.assign(dataBytes, 0xA5);
  filter.serviceDataMask.assign(maskBytes, 0xF0);
  return filter;
}

// The counter must see every form of new, or "no allocation" proves nothing.
TEST(CountedAllocatorTest, CountsEveryFormOfNew) {
  const size_t before = alloc_count::Total();
  void* single = ::operator new(8);
  void* array = ::operator new[](8);
  void* nothrow = ::operator new(8, std::nothrow);
  void* aligned = ::operator new (64, std::align_val_t{64});
  const size_t counted = alloc_count::Total() - before;
  ::operator delete(single);
  ::operator delete[](array);
  ::operator delete(nothrow);
  ::operator delete (aligned, std::align_val_t{64});
  EXPECT_TRUE(alloc_count::Enabled());
  EXPECT_EQ(counted, 4U);
}

struct NoHeapCase {
  const char* name;
  FilterData filter;
  size_t packetLength;
};

void PrintTo(const NoHeapCase& c, std::ostream* os) { *os << c.name; }

class NoHeapTest : public testing::TestWithParam<NoHeapCase> {};

TEST_P(NoHeapTest, PacketIsBuiltWithoutAllocatingOrLogging) {
  ResetLibraryAndFake();
  const Built built = Build(GetParam().filter, 3);
  EXPECT_EQ(built.outcome, PacketOutcome::kPacket);
  EXPECT_EQ(built.allocations, 0);
  EXPECT_EQ(built.sinkCalls, 1);
  EXPECT_EQ(built.length, GetParam().packetLength);
  EXPECT_EQ(built.bytes[3], GetParam().packetLength - 4);
  EXPECT_TRUE(fake::Logs().empty());
}

const NoHeapCase kNoHeapCases[] = {
    {"Uuid16", Record(2, 2, 0, 0, 0, 0), 11},
    {"Uuid32MaskAbsent", Record(2, 4, 1, 0, 0, 0), 15},
    {"Uuid128", Record(3, 16, 0, 0, 0, 0), 39},
    {"Uuid128MaskAbsent", Record(3, 16, 1, 0, 0, 0), 39},
    {"NameEmpty", Record(4, 0, 0, 0, 0, 0), 7},
    {"NameLongest", Record(4, 0, 0, 29, 0, 0), 36},
    {"NameCut", Record(4, 0, 0, 40, 0, 0), 36},
    {"ServiceDataWithUuidLongest", Record(5, 0, 0, 0, 27, 27), 65},
    {"ServiceDataWithUuidCutShortMask", Record(5, 0, 0, 0, 30, 3), 65},
    {"ServiceDataWithUuidNoMask", Record(5, 0, 0, 0, 27, 0), 11},
    {"ServiceDataLongest", Record(6, 0, 0, 0, 27, 27), 61},
    {"ServiceDataCutNoMask", Record(6, 0, 0, 0, 30, 0), 61},
};

INSTANTIATE_TEST_SUITE_P(AllTypes, NoHeapTest, testing::ValuesIn(kNoHeapCases),
                         [](const testing::TestParamInfo<NoHeapCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(BuildFilterPacketTest, TypeOutside2To6IsUnhandledWithoutPacket) {
  for (int type : {0, 1, 7, 9, 255}) {
    const Built built = Build(Record(static_cast<uint8_t>(type), 2, 0, 4, 4, 4), 0);
    EXPECT_EQ(built.outcome, PacketOutcome::kUnhandledType) << "type " << type;
    EXPECT_EQ(built.sinkCalls, 0) << "type " << type;
    EXPECT_EQ(built.allocations, 0) << "type " << type;
  }
}

TEST(BuildFilterPacketTest, UuidLengthOtherThan2_4_16GivesNoPacket) {
  for (int type : {2, 3}) {
    for (int uuidLen : {0, 1, 3, 5, 8, 15, 17, 255}) {
      const Built built =
          Build(Record(static_cast<uint8_t>(type), static_cast<uint8_t>(uuidLen), 1, 0, 0, 0), 0);
      EXPECT_EQ(built.outcome, PacketOutcome::kNoPacket) << type << "/" << uuidLen;
      EXPECT_EQ(built.sinkCalls, 0) << type << "/" << uuidLen;
    }
  }
}

}  // namespace
