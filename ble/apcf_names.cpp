// SPDX-License-Identifier: Apache-2.0
#include "apcf_names.h"

#include <algorithm>
#include <iterator>

namespace ble {

namespace {

template <typename Row, size_t N, typename Key>
const Row* Find(const Row (&rows)[N], Key key) {
  const Row* row = std::find_if(std::begin(rows), std::end(rows), key);
  return row == std::end(rows) ? nullptr : row;
}

}  // namespace

const ApcfSubCommandName* FindApcfSubCommand(uint8_t value) {
  return Find(kApcfSubCommandNames, [value](const ApcfSubCommandName& row) {
    return static_cast<uint8_t>(row.value) == value;
  });
}

const ApcfFeature* FindApcfFeature(uint16_t bit) {
  return Find(kApcfFeatures, [bit](const ApcfFeature& row) { return row.bit == bit; });
}

const ApcfActionName* FindApcfAction(uint8_t value) {
  return Find(kApcfActionNames, [value](const ApcfActionName& row) {
    return static_cast<uint8_t>(row.value) == value;
  });
}

const char* ApcfKindWords(ApcfKind kind) {
  const ApcfFeature* feature = FindApcfPatternFeature(kind);
  return feature == nullptr ? "filter" : feature->words;
}

}  // namespace ble
