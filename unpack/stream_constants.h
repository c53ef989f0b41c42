// Fixed values of the packed stream, shared by the decoder and the packer.
// They are part of every stored payload: changing one breaks all of them.
#pragma once

#include <cstdint>

namespace tavo {

// Descrambling of the packed stream: the key starts at the initial value and
// becomes stored word + addend after each word.
inline constexpr std::uint32_t kScrambleInitialKey = 0x3C6EF372u;
inline constexpr std::uint32_t kScrambleAddend = 0x9E3779B9u;

}  // namespace tavo
