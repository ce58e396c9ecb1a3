// SPDX-License-Identifier: Apache-2.0
#pragma once

// Reads a fuzz input front to back. Past the end every read yields zeros or
// empty bytes, so any input decodes to something and seeds stay easy to
// write by hand: fields are laid out in the order they are read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }

  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }

  // Up to `count` bytes, fewer at the end of the input.
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t n = count < size_ - Consumed() ? count : size_ - Consumed();
    std::vector<uint8_t> bytes(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return bytes;
  }

  // A length byte, then that many bytes.
  std::vector<uint8_t> ShortBytes() { return Bytes(Byte()); }

  // A 16-bit length, then that many bytes.
  std::string LongString() {
    const std::vector<uint8_t> bytes = Bytes(U16());
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  size_t Consumed() const { return pos_ < size_ ? pos_ : size_; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
