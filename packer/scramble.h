// The stored form of a packed stream: every little-endian 32-bit word is
// XORed with a running key that follows the stored words, so the decoder's
// reader can undo it word by word.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packer/packed_bytes.h"
#include "unpack/stream_constants.h"

namespace tavo::packer {

// Turns plain stream bytes into the stored bytes, in place, a piece at a
// time in stream order: the key runs on from one piece to the next. Every
// piece but the last must hold whole words.
class StreamScrambler {
 public:
  void Scramble(std::span<std::uint8_t> piece);

 private:
  std::uint32_t key_ = kScrambleInitialKey;
};

}  // namespace tavo::packer
