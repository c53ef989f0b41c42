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
// register; the result equals the byte-by-byte rule with `table`. Short runs
// use the table eight bytes per pass; longer ones, with the standard table,
// fold 64 bytes per pass with carry-less multiplication where the processor
// has it, and otherwise take sixteen bytes per pass through sliced tables.
std::uint32_t UpdateCrc(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                        std::uint32_t seed);

// The methods behind UpdateCrc, each with the standard table's result, for
// tests and measurements.
namespace crc_methods {
std::uint32_t Sliced(const std::uint8_t* data, std::size_t count, std::uint32_t seed);
// False where the processor (or the build's target) has no carry-less
// multiplication; Folded then falls back to Sliced.
bool HasCarryless();
std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed);
}  // namespace crc_methods

}  // namespace tavo
