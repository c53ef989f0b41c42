// Writing a table definition: the code lengths of a block's prefix codes,
// coded with the code-length alphabet either absolutely or as changes
// against the lengths the decoder kept from the previous definition.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "packer/bit_writer.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {

using KeptLengths = std::array<std::uint8_t, kMaxTableSize>;

// lengths: the work array of the definition, 374 entries for an ordinary
// block or channels x 257 for a multimedia one. kept mirrors the decoder's
// kept lengths and is updated to what the decoder holds afterwards.
void WriteTableDefinition(BitWriter& out, bool multimedia, int channels,
                          const std::vector<std::uint8_t>& lengths, KeptLengths& kept);

// Bits the definition would take, the cheaper of its two codings.
std::uint64_t TableDefinitionBits(bool multimedia, const std::vector<std::uint8_t>& lengths,
                                  const KeptLengths& kept);

}  // namespace tavo::packer
