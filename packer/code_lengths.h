// Prefix codes for the packer: optimal code lengths under a length limit,
// and the canonical codes the decoder derives from those lengths.
#pragma once

#include <cstdint>
#include <vector>

namespace tavo::packer {

// Optimal code lengths (1..maxLength) for the symbols with a nonzero
// frequency, 0 for the others. A lone used symbol gets length 1.
std::vector<std::uint8_t> LimitedCodeLengths(const std::vector<std::uint32_t>& frequencies,
                                             int maxLength);

// Canonical codes: shorter codes first, ascending symbol order within a
// length. codes[i] holds lengths[i] significant bits.
std::vector<std::uint16_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths);

}  // namespace tavo::packer
