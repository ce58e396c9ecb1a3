// SPDX-License-Identifier: Apache-2.0
// Prints the C++ name tables, one name a line, in the form
// name_tables_test.py reads the Lua decoders' tables into:
//   subcommand <value> <title>, action <value> <title>,
//   feature <bit> <key> <title>, message <id> <title>; tab-separated.

#include <cstdio>

#include "apcf_names.h"
#include "message_names.h"

int main() {
  for (const ble::ApcfSubCommandName& name : ble::kApcfSubCommandNames) {
    std::printf("subcommand\t0x%02X\t%s\n", static_cast<unsigned>(name.value), name.title);
  }
  for (const ble::ApcfActionName& name : ble::kApcfActionNames) {
    std::printf("action\t0x%02X\t%s\n", static_cast<unsigned>(name.value), name.title);
  }
  for (const ble::ApcfFeature& name : ble::kApcfFeatures) {
    std::printf("feature\t0x%04X\t%s\t%s\n", static_cast<unsigned>(name.bit), name.key, name.title);
  }
  for (const sscmsg::MessageName& name : sscmsg::MessageNames()) {
    std::printf("message\t%u\t%s\n", static_cast<unsigned>(name.id), name.title);
  }
  return 0;
}
