// SPDX-License-Identifier: Apache-2.0
// The library loaded and unloaded at run time, as a service that loads it on
// demand would: a thread that sent through it and ends after the unload must
// end cleanly, so no state of the library may outlive it in the thread. This
// program does not link the library; it provides the platform (the fakes)
// for the library to resolve from it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "SscBleClient.h"
#include "fake_connection.h"
#include "fake_log.h"
#include "fake_lookup.h"
#include "memset_s.h"

namespace {

// The exported names as the compiler mangles them; size_t differs by target.
constexpr const char* kOpen = "_Z10OpenBleSscSt8functionIFvRKSt6vectorIhSaIhEEEE";
constexpr const char* kClose = "_Z11CloseBleSscv";
constexpr const char* kSend =
    sizeof(size_t) == 8 ? "_Z16SendRequestToSscPKhm" : "_Z16SendRequestToSscPKhj";

using OpenFn = void (*)(ReportCallback);
using CloseFn = void (*)();
using SendFn = void (*)(const uint8_t*, size_t);

template <typename Fn>
Fn Symbol(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// Keeps the platform functions that nothing in this program calls, so the
// library finds them here.
void KeepPlatform() {
  uint8_t byte = 0;
  memset_s(&byte, 1, 0, 1);
  fake::ClearLogs();
  fake::SetLookupScript(fake::LookupScript{});
}

TEST(LibraryUnloadTest, AThreadThatSentMayEndAfterTheUnload) {
  KeepPlatform();
  void* library = dlopen(SSC_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();  // NOLINT(concurrency-mt-unsafe): one loader.
  const auto open = Symbol<OpenFn>(library, kOpen);
  const auto close = Symbol<CloseFn>(library, kClose);
  const auto send = Symbol<SendFn>(library, kSend);
  ASSERT_TRUE(open != nullptr && close != nullptr && send != nullptr);
  const std::vector<uint8_t> command = {0x01, 0x01, 0x00, 0x42};

  // Opens (the fake's lookup answers on this thread, which then sends the
  // configuration request) and sends; it ends before the unload.
  std::thread([&] {
    open([](const std::vector<uint8_t>&) {});
    send(command.data(), command.size());
  }).join();
  std::promise<void> sent;
  std::promise<void> unloaded;
  std::thread late([&] {
    send(command.data(), command.size());
    sent.set_value();
    unloaded.get_future().wait();
  });
  sent.get_future().wait();
  fake::FakeConnection* connection = fake::LatestConnection();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Requests().size(), 3u);
  close();
  EXPECT_EQ(dlclose(library), 0) << dlerror();  // NOLINT(concurrency-mt-unsafe): one loader.
  unloaded.set_value();
  late.join();  // Its state of the library is released as it ends.
}

}  // namespace
