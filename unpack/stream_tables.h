// The value tables of the packed stream: how a length index, a distance
// symbol or a short-match index maps to a base value and a number of extra
// bits. The decoder and the packer share them.
#pragma once

#include <cstdint>

namespace tavo {

// Length index k (0..27), for long matches and old-distance matches.
inline constexpr std::uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,   5,   6,   7,   8,   10,
                                          12, 14, 16, 20, 24,  28,  32,  40,  48,  56,
                                          64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr std::uint8_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Distance symbol d (0..47) of a long match.
inline constexpr std::uint32_t kDistanceBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
    32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
    1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
    32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
    524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr std::uint8_t kDistanceExtra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,
                                             5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                             11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,
                                             16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Short-match index j (0..7), main symbols 261..268.
inline constexpr std::uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr std::uint8_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// The extra bits right after each main symbol's code: a short match's
// distance bits, a long match's length bits (the long match's distance
// symbol comes next), none for the others.
inline constexpr struct MainExtraBits {
  std::uint8_t bits[298] = {};
  constexpr MainExtraBits() {
    for (int j = 0; j < 8; ++j) bits[261 + j] = kShortExtra[j];
    for (int k = 0; k < 28; ++k) bits[270 + k] = kLengthExtra[k];
  }
} kMainExtraBits;

}  // namespace tavo
