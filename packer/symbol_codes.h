// From values to stream symbols: which length index, distance symbol or
// short-match index codes a value, and with which extra bits.
#pragma once

#include <cstdint>

#include "unpack/stream_tables.h"

namespace tavo::packer {

struct SymbolValue {
  int symbol;          // index into the value table
  int extraBits;       // width of the extra field
  std::uint32_t extra; // value of the extra field
};

// v = 0..255: a length beyond the kind's minimum.
inline SymbolValue LengthSymbol(std::uint32_t v) {
  int k = 27;
  while (kLengthBase[k] > v) --k;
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
