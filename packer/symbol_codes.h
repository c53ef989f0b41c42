// From values to stream symbols: which length index, distance symbol or
// short-match index codes a value, and with which extra bits.
#pragma once

#include <array>
#include <cstdint>

#include "unpack/stream_tables.h"

namespace tavo::packer {

struct SymbolValue {
  int symbol;          // index into the value table
  int extraBits;       // width of the extra field
  std::uint32_t extra; // value of the extra field
};

// The length index of each value 0..255, looked up rather than searched:
// the fast parsers price a candidate's length at nearly every position.
inline constexpr auto kLengthIndex = [] {
  std::array<std::uint8_t, 256> index{};
  int k = 0;
  for (int v = 0; v < 256; ++v) {
    while (k < 27 && kLengthBase[k + 1] <= v) ++k;
    index[v] = static_cast<std::uint8_t>(k);
  }
  return index;
}();

// v = 0..255: a length beyond the kind's minimum.
inline SymbolValue LengthSymbol(std::uint32_t v) {
  const int k = kLengthIndex[v];
  return {k, kLengthExtra[k], v - kLengthBase[k]};
}

// v = distance - 1, 0..1048575.
inline SymbolValue DistanceSymbol(std::uint32_t v) {
  int d;
  if (v < 4) {
    d = static_cast<int>(v);
  } else if (v < 262144) {
    const int top = 31 - __builtin_clz(v);
    d = 2 * top + static_cast<int>((v >> (top - 1)) & 1);
  } else {
    d = 36 + static_cast<int>((v - 262144) >> 16);
  }
  return {d, kDistanceExtra[d], v - kDistanceBase[d]};
}

// v = distance - 1, 0..255.
inline SymbolValue ShortSymbol(std::uint32_t v) {
  int j = 7;
  while (kShortBase[j] > v) --j;
  return {j, kShortExtra[j], v - kShortBase[j]};
}

// Length increments the decoder adds from the distance alone.
inline std::uint32_t OldDistanceIncrements(std::uint32_t distance) {
  return (distance >= 257) + (distance >= 8192) + (distance >= 262144);
}
inline std::uint32_t LongMatchIncrements(std::uint32_t distance) {
  return (distance >= 8192) + (distance >= 262144);
}

}  // namespace tavo::packer
