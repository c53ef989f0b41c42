// The stored form of a packed stream: every little-endian 32-bit word is
// XORed with a running key that follows the stored words, so the decoder's
// reader can undo it word by word.
#pragma once

#include <cstdint>
#include <vector>

#include "packer/packed_bytes.h"

namespace tavo::packer {

// Turns plain stream bytes into the stored bytes, in place.
void ScrambleStream(std::vector<std::uint8_t>& bytes);

// The same over a stream in pieces; every piece but the last holds whole
// words.
void ScrambleStream(std::vector<PackedBytes>& pieces);

}  // namespace tavo::packer
