#pragma once

// A trace of the link: every request and event as a JSON line (direction,
// message id, hex bytes), and the HCI packets inside them (raw HCI commands,
// filter packets, advertising reports) as a btsnoop file.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "btsnoop.h"

namespace simhub {

class LinkTrace {
 public:
  LinkTrace() = default;
  ~LinkTrace();
  LinkTrace(const LinkTrace&) = delete;
  LinkTrace& operator=(const LinkTrace&) = delete;

  // Either path may be empty. Opens both or neither; returns "PATH: reason"
  // for the first that cannot be created, empty on success.
  std::string Open(const std::string& jsonPath, const std::string& btsnoopPath);
  bool Active() const { return json_ != nullptr || btsnoop_.IsOpen(); }
  // "PATH: write failed: reason" for each file a write failed on (that file
  // is written no more); empty while every write succeeded. Thread-safe.
  std::vector<std::string> WriteErrors();

  // Thread-safe. `envelope` is one encoded request or event envelope.
  void Request(const std::string& envelope);
  void Event(const std::string& envelope);

 private:
  void WriteJson(const char* direction, uint32_t msgId, const std::string& bytes);

  std::mutex mutex_;
  std::FILE* json_ = nullptr;
  std::string jsonPath_, btsnoopPath_, jsonError_;
  BtsnoopWriter btsnoop_;
};

}  // namespace simhub
