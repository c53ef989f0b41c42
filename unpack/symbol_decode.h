// Symbol decoding from a 16-bit peek: the limit ladder, and the one-look-up
// route that falls back to it.
#pragma once

#include <cstdint>

#include "unpack/unpack_state.h"

namespace tavo {

struct PeekDecode {
  std::uint32_t symbol;
  int length;  // bits the symbol takes, 1..15
};

// Bisecting ladder over the non-decreasing limits; lengths 15 and up fall
// through at the top. m is the peek with its lowest bit cleared.
inline int LadderLength(const std::uint32_t* limit, std::uint32_t m) {
  if (m < limit[8]) {
    if (m < limit[4]) {
      if (m < limit[2]) return m < limit[1] ? 1 : 2;
      return m < limit[3] ? 3 : 4;
    }
    if (m < limit[6]) return m < limit[5] ? 5 : 6;
    return m < limit[7] ? 7 : 8;
  }
  if (m < limit[12]) {
    if (m < limit[10]) return m < limit[9] ? 9 : 10;
    return m < limit[11] ? 11 : 12;
  }
  if (m >= limit[14]) return 15;
  return m < limit[13] ? 13 : 14;
}

// The symbol at a peek by the ladder. Its length is the code's alone; the
// table's extra bits are not counted here.
inline PeekDecode DecodePeekLadder(const DecodeTable& table, std::uint32_t peek) {
  const std::uint32_t m = peek & 0xFFFE;
  const int len = LadderLength(table.limit, m);
  std::uint32_t p = ((m - table.limit[len - 1]) >> (16 - len)) + table.firstPos[len];
  if (p >= table.size) p = 0;
  return {table.symbols[p], len};
}

// DecodePeekLadder as a look-up entry (symbol << kLookupLengthBits |
// length, with the extra bits counted when the table has them), out of line
// for the look-up's rare misses: one copy instead of one at every place a
// symbol is decoded.
std::uint32_t DecodePeekLadderEntry(const DecodeTable& table, std::uint32_t peek);

// DecodePeekLadder's result for every peek, as a look-up entry. A shift by
// the whole entry's low bits (entry & 63) is a plain shift instruction, with
// no masking on the way from the table read to the next peek.
inline std::uint32_t DecodePeekEntry(const DecodeTable& table, std::uint32_t peek) {
  const std::uint32_t entry = table.lookup[(peek & 0xFFFF) >> (16 - kLookupBits)];
  if (entry != kLadderEntry) [[likely]] return entry;
  return DecodePeekLadderEntry(table, peek);
}

// The same result as DecodePeekLadder for every peek (of a table without
// extra bits).
inline PeekDecode DecodePeekLookup(const DecodeTable& table, std::uint32_t peek) {
  const std::uint32_t entry = DecodePeekEntry(table, peek);
  return {entry >> kLookupLengthBits, static_cast<int>(entry & kLookupLengthMask)};
}

// Fills table.lookup from the table's limits, positions and symbols.
void BuildLookup(DecodeTable& table);

}  // namespace tavo
