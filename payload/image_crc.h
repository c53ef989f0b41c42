// The image checksum: a CRC-32 on the reflected polynomial 0xEDB88320, run
// from a caller-given start value and returned without the final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// Runs the register over count bytes from seed and returns the final
// register. Long runs fold with carry-less multiplication on the widest
// registers the processor offers (512, 256 or 128 bits, chosen once); short
// runs, the last few bytes and processors without it take the table, eight
// bytes per pass.
std::uint32_t UpdateCrc(const std::uint8_t* data, std::size_t count, std::uint32_t seed);

// The two methods behind UpdateCrc, for tests and measurements.
namespace crc_methods {
std::uint32_t Table(const std::uint8_t* data, std::size_t count, std::uint32_t seed);
// The register width UpdateCrc folds on (128, 256 or 512 bits); 0 where the
// processor or the build has no carry-less multiplication.
int CarrylessWidth();
// Folds on registers of `width` bits (at most CarrylessWidth()), the rest
// through the table.
std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed, int width);
}  // namespace crc_methods

}  // namespace tavo
