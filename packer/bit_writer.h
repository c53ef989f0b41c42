// Bits out, most significant first within each byte: the order in which the
// decoder's bit reader takes them.
#pragma once

#include <cstdint>
#include <vector>

namespace tavo::packer {

class BitWriter {
 public:
  // Appends the low n bits of value (n = 0..32), highest first.
  void Put(std::uint32_t value, int n) {
    if (n == 0) return;
    value &= n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
    accumulator_ = (accumulator_ << n) | value;
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>(accumulator_ >> pending_));
    }
  }

  std::uint64_t BitCount() const { return bytes_.size() * 8ull + pending_; }

  // Pads the last byte with zero bits and hands over the bytes.
  std::vector<std::uint8_t> Finish() {
    if (pending_ > 0) Put(0, 8 - pending_);
    return std::move(bytes_);
  }

 private:
  std::uint64_t accumulator_ = 0;
  int pending_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tavo::packer
