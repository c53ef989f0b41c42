// The image checksum: a CRC-32 on the reflected polynomial 0xEDB88320, run
// from a caller-given start value and returned without the final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

using CrcTable = std::uint32_t[256];

// Fills the 256-entry lookup table of the standard reflected CRC-32.
void BuildCrcTable(CrcTable& table);

// Runs the register over count bytes from seed and returns the final
// register. Eight bytes per pass, then the tail singly; the result equals
// the byte-by-byte rule.
std::uint32_t UpdateCrc(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                        std::uint32_t seed);

}  // namespace tavo
