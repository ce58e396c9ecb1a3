// SPDX-License-Identifier: Apache-2.0
#pragma once

// The names of the link's message ids, written once beside the messages, for
// the link trace and the tests; the Wireshark decoder's table
// (wireshark/ssclink.lua) is checked against this one by a test. `key` is
// the trace's "msg", `title` the decoder's name. The library does not use it.

#include <cstdint>
#include <vector>

namespace sscmsg {

struct MessageName {
  uint32_t id;
  const char* key;
  const char* title;
};

// Every message id of the vendor messages and the standard error, by id.
const std::vector<MessageName>& MessageNames();

// The key of `id`; "unknown" for an id without a name.
const char* MessageKey(uint32_t id);

}  // namespace sscmsg
