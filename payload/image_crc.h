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
// fold with carry-less multiplication on the widest registers the processor
// offers (512, 256 or 128 bits; 256, 128 or 64 bytes per pass), and
// otherwise take sixteen bytes per pass through sliced tables.
std::uint32_t UpdateCrc(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                        std::uint32_t seed);

// The methods behind UpdateCrc, each with the standard table's result, for
// tests and measurements.
namespace crc_methods {
std::uint32_t Sliced(const std::uint8_t* data, std::size_t count, std::uint32_t seed);
// The widest registers (128, 256 or 512 bits) on which this processor and
// build can fold; 0 where there is no carry-less multiplication at all.
int CarrylessWidth();
bool HasCarryless();
// Folds on registers of at most `width` bits (and at most CarrylessWidth()),
// with narrower ones or the sliced tables for what is left.
std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed,
                     int width = 512);
}  // namespace crc_methods

}  // namespace tavo
