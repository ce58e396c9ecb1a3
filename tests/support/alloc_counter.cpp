// SPDX-License-Identifier: Apache-2.0
#include "alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Load and store rather than fetch_add: counting runs on one thread, and a
// locked add would weigh on the very costs the benchmarks measure.
std::atomic<size_t> g_allocations{0};
// The allocator's own size of each block, so a block freed without its size
// (plain delete) takes off what its allocation added.
std::atomic<size_t> g_liveBytes{0};

void CountOne() {
  g_allocations.store(g_allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void AddLive(void* p) {
  g_liveBytes.store(g_liveBytes.load(std::memory_order_relaxed) + malloc_usable_size(p),
                    std::memory_order_relaxed);
}

void Release(void* p) noexcept {
  if (p == nullptr) return;
  g_liveBytes.store(g_liveBytes.load(std::memory_order_relaxed) - malloc_usable_size(p),
                    std::memory_order_relaxed);
  std::free(p);
}

void* Allocate(size_t size) {
  CountOne();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  AddLive(p);
  return p;
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  CountOne();
  const auto alignment = static_cast<size_t>(align);
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  AddLive(p);
  return p;
}

}  // namespace

namespace alloc_count {

bool Enabled() { return true; }
size_t Total() { return g_allocations.load(std::memory_order_relaxed); }
size_t LiveBytes() { return g_liveBytes.load(std::memory_order_relaxed); }

}  // namespace alloc_count

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
