// BuildFilterPacket on its own: its three outcomes, and that building a
// packet touches neither the heap nor the log.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "SscBleClient.cpp"  // NOLINT(bugprone-suspicious-include): reaches internals.
#include "fake_log.h"
#include "fake_reset.h"

// GCC pairs the inlined replacement delete with gtest's `new` expressions and
// flags free() as mismatched; the replacements below are a matched set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every global allocation function is replaced so that allocations made while
// g_countAllocations is set are counted, whichever form of new makes them.
namespace {

std::atomic<bool> g_countAllocations{false};
std::atomic<int> g_allocations{0};

void* CountedAlloc(std::size_t size) {
  if (g_countAllocations.load()) ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  if (g_countAllocations.load()) ++g_allocations;
  const auto alignment = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return OrThrow(CountedAlloc(size)); }
void* operator new[](std::size_t size) { return OrThrow(CountedAlloc(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return OrThrow(CountedAlignedAlloc(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return OrThrow(CountedAlignedAlloc(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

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
  g_allocations = 0;
  g_countAllocations = true;
  const PacketOutcome outcome =
      BuildFilterPacket(filter, filterIndex, [&](const uint8_t* packet, size_t n) {
        ++sinkCalls;
        length = n;
        std::memcpy(bytes.data(), packet, n < bytes.size() ? n : bytes.size());
      });
  g_countAllocations = false;
  built.outcome = outcome;
  built.allocations = g_allocations.load();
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

TEST(CountedAllocatorTest, CountsWhileSet) {
  g_allocations = 0;
  g_countAllocations = true;
  void* single = ::operator new(8);
  void* array = ::operator new[](8);
  g_countAllocations = false;
  ::operator delete(single);
  ::operator delete[](array);
  EXPECT_EQ(g_allocations.load(), 2);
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
