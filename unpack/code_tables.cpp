// Table definitions and canonical prefix-code decoding.
#include <cstring>

#include "unpack/stream_tables.h"
#include "unpack/symbol_decode.h"
#include "unpack/unpack_state.h"

namespace tavo {

void BuildDecodeTable(const std::uint8_t* lengths, DecodeTable& table, int n) {
  std::uint32_t count[16] = {};
  for (int i = 0; i < n; ++i) count[lengths[i] & 15] += 1;
  count[0] = 0;

  table.limit[0] = 0;
  table.firstPos[0] = 0;
  std::uint32_t running = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    running = (running + count[len]) * 2;
    const std::uint64_t limit = static_cast<std::uint64_t>(running) << (15 - len);
    table.limit[len] = limit > 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(limit);
    table.firstPos[len] = table.firstPos[len - 1] + count[len - 1];
  }

  std::uint32_t next[16];
  for (int len = 0; len < 16; ++len) next[len] = table.firstPos[len];
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i] & 15;
    if (len != 0) table.symbols[next[len]++] = static_cast<std::uint32_t>(i);
  }
  table.size = static_cast<std::uint32_t>(n);
  BuildLookup(table);
}

void BuildLookup(DecodeTable& table) {
  // A lookup entry covers the peeks that share its top kLookupBits bits. It
  // holds a symbol only when the ladder gives every one of them the same
  // length L <= kLookupBits: then the range lies within [limit[L-1],
  // limit[L]), whose lower end is a multiple of 2^(16-L) (a capped limit
  // would leave the range empty), so the position, and with it the symbol,
  // is the same for all of them. Every other entry stays kLadderEntry.
  constexpr std::uint32_t span = 1u << (16 - kLookupBits);
  for (auto& entry : table.lookup) entry = static_cast<std::uint16_t>(kLadderEntry);
  for (int len = 1; len <= kLookupBits; ++len) {
    const std::uint32_t lo = table.limit[len - 1];
    const std::uint32_t hi = table.limit[len];
    if (hi < span - 1 || lo >= hi) continue;
    const std::uint32_t first = (lo + span - 1) / span;
    // Peeks of the entry reach v * span + span - 2 once the low bit is cleared.
    const std::uint32_t last = (hi - (span - 1)) / span;  // inclusive
    // One code of this length covers `per` entries in a row; lo is a
    // multiple of span * per, so the runs start at multiples of per.
    const std::uint32_t end = last < (1u << kLookupBits) ? last + 1 : (1u << kLookupBits);
    const std::uint32_t per = 1u << (kLookupBits - len);
    for (std::uint32_t v = first; v < end; v += per) {
      std::uint32_t p = ((v * span - lo) >> (16 - len)) + table.firstPos[len];
      if (p >= table.size) p = 0;
      const std::uint32_t symbol = table.symbols[p];
      if (symbol >= (0x10000u >> kLookupLengthBits)) continue;
      const std::uint32_t extra = table.extraBits != nullptr ? table.extraBits[symbol] : 0;
      const auto entry = static_cast<std::uint16_t>(symbol << kLookupLengthBits | (len + extra));
      const std::uint32_t runEnd = v + per < end ? v + per : end;
      for (std::uint32_t i = v; i < runEnd; ++i) table.lookup[i] = entry;
    }
  }
}

std::uint32_t DecodePeekLadderEntry(const DecodeTable& table, std::uint32_t peek) {
  const PeekDecode d = DecodePeekLadder(table, peek);
  const std::uint32_t extra = table.extraBits != nullptr ? table.extraBits[d.symbol] : 0;
  return d.symbol << kLookupLengthBits | (static_cast<std::uint32_t>(d.length) + extra);
}

int DecodeSymbol(UnpackState& s, const DecodeTable& table) {
  const PeekDecode d = DecodePeekLadder(table, PeekBits(s));
  SkipBits(s, d.length);
  return static_cast<int>(d.symbol);
}

void ReadCodeTables(UnpackState& s) {
  if (static_cast<std::uint32_t>(s.bytePos) > kTableRefillAbove) RefillInput(s, false);

  const std::uint32_t head = PeekBits(s);
  s.audioMode = (head >> 15) & 1;
  if (((head >> 14) & 1) == 0) std::memset(s.keptLengths, 0, sizeof s.keptLengths);
  SkipBits(s, 2);

  int tableSize = kOrdinaryTableSize;
  if (s.audioMode) {
    s.channelCount = 1 + ((head >> 12) & 3);
    if (s.currentChannel >= s.channelCount) s.currentChannel = 0;
    SkipBits(s, 2);
    tableSize = static_cast<int>(s.channelCount) * kChannelSize;
  }

  std::uint8_t preLengths[kPreCodeSize];
  for (auto& len : preLengths) len = static_cast<std::uint8_t>(ReadBits(s, 4));
  BuildDecodeTable(preLengths, s.preCodeTable, kPreCodeSize);

  // Positions a definition does not reach stay 0, and so does the "previous
  // length" of a repeat item that opens the definition.
  std::uint8_t work[kMaxTableSize] = {};
  int i = 0;
  while (i < tableSize) {
    if (static_cast<std::uint32_t>(s.bytePos) > kItemRefillAbove) RefillInput(s, false);
    // Through the look-up (the same symbols as the ladder): definitions
    // come often enough for their items to show in the decoding time.
    const PeekDecode item = DecodePeekLookup(s.preCodeTable, PeekBits(s));
    SkipBits(s, item.length);
    const int symbol = static_cast<int>(item.symbol);
    if (symbol < 16) {
      work[i] = static_cast<std::uint8_t>((s.keptLengths[i] + symbol) & 15);
      i += 1;
      continue;
    }
    int count;
    std::uint8_t value = 0;
    if (symbol == 16) {
      count = 3 + static_cast<int>(ReadBits(s, 2));
      value = i > 0 ? work[i - 1] : 0;
    } else if (symbol == 17) {
      count = 3 + static_cast<int>(ReadBits(s, 3));
    } else {
      count = 11 + static_cast<int>(ReadBits(s, 7));
    }
    for (; count > 0 && i < tableSize; --count) work[i++] = value;
  }

  if (s.audioMode) {
    for (std::uint32_t c = 0; c < s.channelCount; ++c)
      BuildDecodeTable(work + c * kChannelSize, s.channelTables[c], kChannelSize);
  } else {
    // Only the decoding loop's look-ups use the extra bits' counts.
    s.mainTable.extraBits = kMainExtraBits.bits;
    s.distanceTable.extraBits = kDistanceExtra;
    s.lengthTable.extraBits = kLengthExtra;
    BuildDecodeTable(work, s.mainTable, kMainSize);
    BuildDecodeTable(work + kMainSize, s.distanceTable, kDistanceSize);
    BuildDecodeTable(work + kMainSize + kDistanceSize, s.lengthTable, kLengthSize);
  }
  std::memcpy(s.keptLengths, work, sizeof work);
}

}  // namespace tavo
