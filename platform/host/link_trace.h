#pragma once

// A trace of the link: every request and event as a JSON line (direction,
// message id, hex bytes), and the HCI packets inside them (raw HCI commands,
// filter packets, advertising reports) as a btsnoop file, and every envelope
// as a pcapng packet. One envelope has one timestamp in all three.

#include <cstdio>
#include <mutex>
#include <string>

#include "btsnoop.h"
#include "pcapng.h"

namespace simhub {

class LinkTrace {
 public:
  LinkTrace() = default;
  ~LinkTrace();
  LinkTrace(const LinkTrace&) = delete;
  LinkTrace& operator=(const LinkTrace&) = delete;

  // Any path may be empty. Returns false when a file cannot be created.
  bool Open(const std::string& jsonPath, const std::string& btsnoopPath,
            const std::string& pcapngPath = {});
  bool Active() const { return json_ != nullptr || btsnoop_.IsOpen() || pcapng_.IsOpen(); }

  // Thread-safe. `envelope` is one encoded request or event envelope.
  void Request(const std::string& envelope);
  void Event(const std::string& envelope);

 private:
  void WriteJson(const char* direction, uint32_t msgId, const std::string& bytes, uint64_t timeUs);
  void WritePcapng(const std::string& envelope, bool toHub, uint64_t timeUs);

  std::mutex mutex_;
  std::FILE* json_ = nullptr;
  BtsnoopWriter btsnoop_;
  PcapngWriter pcapng_;
  std::string pcapngPath_;
};

}  // namespace simhub
