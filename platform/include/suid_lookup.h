// SPDX-License-Identifier: Apache-2.0
#pragma once

// Discovery of sensor UIDs by data type. Declarations only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensor_uid.h"

class suid_lookup {
 public:
  using suid_event_function =
      std::function<void(const std::string& datatype, const std::vector<sensor_uid>& suids)>;

  explicit suid_lookup(suid_event_function cb);
  // Ends the lookup; no callback runs after the destructor returns.
  ~suid_lookup();
  suid_lookup(const suid_lookup&) = delete;
  suid_lookup& operator=(const suid_lookup&) = delete;

  // Starts a lookup; the answer arrives in the callback, possibly on another thread.
  void request_suid(std::string datatype, bool default_only = false);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};
