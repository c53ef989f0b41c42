// Bits out, most significant first within each byte: the order in which the
// decoder's bit reader takes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavo::packer {

class BitWriter {
 public:
  // Appends the low n bits of value (n = 0..32), highest first.
  void Put(std::uint32_t value, int n) {
    // Fewer than 32 bits wait between calls, so n more always fit.
    accumulator_ = (accumulator_ << n) | (value & ((std::uint64_t{1} << n) - 1));
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      PutWord(static_cast<std::uint32_t>(accumulator_ >> pending_));
    }
  }

  std::uint64_t BitCount() const { return size_ * 8ull + pending_; }

  // Pads the last byte with zero bits and hands over the bytes.
  std::vector<std::uint8_t> Finish() {
    bytes_.resize(size_);
    for (; pending_ >= 8; pending_ -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_ >> (pending_ - 8)));
    if (pending_ > 0) bytes_.push_back(static_cast<std::uint8_t>(accumulator_ << (8 - pending_)));
    accumulator_ = 0;
    pending_ = 0;
    size_ = 0;
    return std::move(bytes_);
  }

 private:
  void PutWord(std::uint32_t word) {
    // The buffer grows in large steps; its tail past size_ is scratch.
    if (bytes_.size() < size_ + 4) bytes_.resize(std::max<std::size_t>(65536, 2 * bytes_.size()));
    std::uint8_t* p = bytes_.data() + size_;
    p[0] = static_cast<std::uint8_t>(word >> 24);
    p[1] = static_cast<std::uint8_t>(word >> 16);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
    size_ += 4;
  }

  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
  std::size_t size_ = 0;  // bytes written to bytes_
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tavo::packer
