#include "packer/scramble.h"

#include <span>

#include "packer/little_endian.h"
#include "unpack/stream_constants.h"
#include "payload/image_format.h"

namespace tavo::packer {

namespace {

// Scrambles one piece from the running key; returns the key after it.
std::uint32_t ScramblePiece(std::span<std::uint8_t> bytes, std::uint32_t key) {
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    const std::uint32_t stored = LoadLe32(&bytes[i]) ^ key;
    StoreLe32(&bytes[i], stored);
    key = stored + kScrambleAddend;
  }
  // A short last word takes the key's low-order bytes, first byte lowest.
  for (int shift = 0; i < bytes.size(); ++i, shift += 8)
    bytes[i] ^= static_cast<std::uint8_t>(key >> shift);
  return key;
}

}  // namespace

void StreamScrambler::Scramble(std::span<std::uint8_t> piece) { key_ = ScramblePiece(piece, key_); }

}  // namespace tavo::packer
