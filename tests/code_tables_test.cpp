// Canonical decode tables and table definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "unpack/stream_constants.h"
#include "tests/stream_writer.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

using stream_test::BitWriter;
using stream_test::FlatPreCodeLengths;
using stream_test::ItemsFor;
using stream_test::LengthItem;
using stream_test::PrefixCode;
using stream_test::RandomLengths;
using stream_test::TableDefinition;
using stream_test::WriteTableDefinition;

// A state whose input buffer holds the written bits from byte 0.
std::unique_ptr<UnpackState> StateWithBits(const BitWriter& bits) {
  auto s = std::make_unique<UnpackState>();
  const auto& bytes = bits.Bytes();
  EXPECT_LE(bytes.size(), static_cast<std::size_t>(kInputBufferSize - 2));
  std::memcpy(s->inputBuffer, bytes.data(), bytes.size());
  s->inputCount = static_cast<int>(bytes.size());
  return s;
}

// Absolute bit position in the buffer: bytePos 1 with bitPos 3 gives 11. It equals the bits
// consumed only if reading began at byte 0, as it does for states from StateWithBits.
std::size_t BitsConsumed(const UnpackState& s) {
  return static_cast<std::size_t>(s.bytePos) * 8 + static_cast<std::size_t>(s.bitPos);
}

// The index in lengths is the symbol and the vector's size is the alphabet size. Each call starts
// from a new table, which matters to SameTable, because BuildDecodeTable leaves entries without a
// used symbol as they were.
DecodeTable Built(const std::vector<std::uint8_t>& lengths) {
  DecodeTable table;
  BuildDecodeTable(lengths.data(), table, static_cast<int>(lengths.size()));
  return table;
}

::testing::AssertionResult SameTable(const DecodeTable& actual, const DecodeTable& expected) {
  if (actual.size != expected.size)
    return ::testing::AssertionFailure() << "size " << actual.size << " vs " << expected.size;
  for (int len = 0; len < 16; ++len) {
    if (actual.limit[len] != expected.limit[len] || actual.firstPos[len] != expected.firstPos[len])
      return ::testing::AssertionFailure() << "limit/firstPos differ at length " << len;
  }
  // This also compares entries past the used symbols, which a build doesn't write. Tables with
  // equal codes match only if those leftover entries agree too.
  for (std::uint32_t i = 0; i < expected.size; ++i) {
    if (actual.symbols[i] != expected.symbols[i])
      return ::testing::AssertionFailure() << "symbols differ at " << i;
  }
  return ::testing::AssertionSuccess();
}

// Shorter codes come first and equal lengths go in symbol order: symbol 1 gets 0, symbol 0 gets
// 10, symbols 2 and 3 get 110 and 111. A limit is the end of a length's codes, left-aligned in 16
// bits: 0x8000, then 0x8000 + 0x4000 = 0xC000. The two three-bit codes add 0x2000 each and reach
// 0x10000, which is capped at 0xFFFF.
TEST(BuildDecodeTable, SmallCodeLimitsPositionsAndSymbols) {
  const DecodeTable t = Built({2, 1, 3, 3});
  EXPECT_EQ(t.size, 4u);
  EXPECT_EQ(t.limit[0], 0u);
  EXPECT_EQ(t.limit[1], 0x8000u);
  EXPECT_EQ(t.limit[2], 0xC000u);
  for (int len = 3; len <= 15; ++len) EXPECT_EQ(t.limit[len], 0xFFFFu) << len;
  // firstPos tells where a length's symbols begin in the symbols array: one code of length 1 puts
  // length 2 at 1, and one of length 2 puts length 3 at 2.
  EXPECT_EQ(t.firstPos[0], 0u);
  EXPECT_EQ(t.firstPos[1], 0u);
  EXPECT_EQ(t.firstPos[2], 1u);
  EXPECT_EQ(t.firstPos[3], 2u);
  EXPECT_EQ(t.symbols[0], 1u);
  EXPECT_EQ(t.symbols[1], 0u);
  EXPECT_EQ(t.symbols[2], 2u);
  EXPECT_EQ(t.symbols[3], 3u);
}

struct BitCase {
  const char* bits;  // what follows in the input
  int symbol;
  // Bits DecodeSymbol must take, which can be fewer than the string holds.
  int consumed;
};

void ExpectDecodes(const std::vector<std::uint8_t>& lengths, const std::vector<BitCase>& cases) {
  const DecodeTable table = Built(lengths);
  for (const BitCase& c : cases) {
    SCOPED_TRACE(c.bits);
    BitWriter w;
    w.PutString(c.bits);
    auto s = StateWithBits(w);
    EXPECT_EQ(DecodeSymbol(*s, table), c.symbol);
    EXPECT_EQ(BitsConsumed(*s), static_cast<std::size_t>(c.consumed));
  }
}

TEST(DecodeSymbol, SmallCodeBitStrings) {
  // The long strings sit at the edges. 0111 1111 1111 1111 is 0x7FFF, one below the limit of
  // length 1, and must still take one bit. Sixteen ones are 0xFFFF, equal to the capped limit, and
  // must match at length 3 rather than run on to a longer length.
  ExpectDecodes({2, 1, 3, 3}, {{"0", 1, 1},
                               {"0111 1111 1111 1111", 1, 1},
                               {"10", 0, 2},
                               {"1011 1111", 0, 2},
                               {"110", 2, 3},
                               {"111", 3, 3},
                               {"1111 1111 1111 1111 1111", 3, 3}});
}

TEST(DecodeSymbol, OneUsedSymbolOfLengthOne) {
  std::vector<std::uint8_t> lengths(8, 0);
  lengths[5] = 1;
  ExpectDecodes(lengths, {{"0", 5, 1}, {"0111 1111 1111 1111", 5, 1}});
}

// Two one-bit codes fill the whole code space, 0x8000 + 0x8000 = 0x10000, so the cap applies from
// length 1 on. An input of all ones must still stop after one bit.
TEST(DecodeSymbol, TwoSymbolsOfLengthOneCapEveryLimit) {
  std::vector<std::uint8_t> lengths(8, 0);
  lengths[2] = 1;
  lengths[6] = 1;
  const DecodeTable t = Built(lengths);
  for (int len = 1; len <= 15; ++len) EXPECT_EQ(t.limit[len], 0xFFFFu) << len;
  ExpectDecodes(lengths, {{"0", 2, 1}, {"1", 6, 1}, {"1111 1111 1111 1111 1", 6, 1}});
}

// With one code of length 1, the limits stay at 0x8000 for all longer lengths. A run of ones lies
// above each of them, so the search ends at length 15 with 15 bits consumed.
TEST(DecodeSymbol, PositionOutsideTheAlphabetDecodesAsFirstEntry) {
  // Only symbol 2 has a code: a 1 bit walks off the used codes and the
  // position falls past the table's size.
  ExpectDecodes({0, 0, 1}, {{"1111 1111 1111 1111", 2, 15}});
}

TEST(BuildDecodeTable, EmptyAlphabetBuildsAndKeepsOldEntries) {
  DecodeTable t;
  for (auto& sym : t.symbols) sym = 0xABCD;
  const std::vector<std::uint8_t> none(30, 0);
  BuildDecodeTable(none.data(), t, 30);
  EXPECT_EQ(t.size, 30u);
  for (int len = 0; len <= 15; ++len) {
    EXPECT_EQ(t.limit[len], 0u);
    EXPECT_EQ(t.firstPos[len], 0u);
  }
  EXPECT_EQ(t.symbols[0], 0xABCDu);

  // A later build writes only the used symbols' entries.
  std::vector<std::uint8_t> two(30, 0);
  // Symbols 4 and 9 take entries 0 and 1 in symbol order; entries 2 to 29 keep the marker although
  // size is 30.
  two[4] = 1;
  two[9] = 1;
  BuildDecodeTable(two.data(), t, 30);
  EXPECT_EQ(t.symbols[0], 4u);
  EXPECT_EQ(t.symbols[1], 9u);
  EXPECT_EQ(t.symbols[2], 0xABCDu);
  EXPECT_EQ(t.symbols[29], 0xABCDu);
}

// Writes the symbols with the canonical code from the lengths and decodes
// them back.
void ExpectRoundTrip(const std::vector<std::uint8_t>& lengths, const std::vector<int>& symbols) {
  const PrefixCode code(lengths);
  BitWriter w;
  for (int sym : symbols) code.Write(w, sym);
  auto s = StateWithBits(w);
  const DecodeTable table = Built(lengths);
  std::size_t position = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // ASSERT stops at the first wrong symbol, since a wrong code length would misplace everything
    // after it. It leaves only this helper; the calling test goes on.
    ASSERT_EQ(DecodeSymbol(*s, table), symbols[i]) << "symbol #" << i;
    position += lengths[static_cast<std::size_t>(symbols[i])];
    ASSERT_EQ(BitsConsumed(*s), position) << "symbol #" << i;
  }
}

TEST(DecodeSymbol, CodesOfEveryLengthUpTo15) {
  // 1, 2, ..., 14, 15, 15: a complete code that uses every length.
  std::vector<std::uint8_t> lengths;
  // 1/2 + 1/4 + ... + 1/32768 leaves 1/32768 of the code space free, which the second code of
  // length 15 fills.
  for (int len = 1; len <= 15; ++len) lengths.push_back(static_cast<std::uint8_t>(len));
  lengths.push_back(15);
  std::reverse(lengths.begin(), lengths.end());  // longest codes on the lowest symbols
  std::vector<int> symbols;
  // 7 and 16 share no factor, so each round writes all 16 symbols once in mixed order: 0, 7, 14, 5
  // and so on in round 0.
  for (int round = 0; round < 3; ++round)
    for (int sym = 0; sym < 16; ++sym) symbols.push_back((sym * 7 + round) % 16);
  ExpectRoundTrip(lengths, symbols);
}

TEST(DecodeSymbol, RandomCodesRoundTrip) {
  struct Case {
    int n;
    int maxLength;
    std::uint32_t seed;
  };
  for (const Case& c : {Case{298, 15, 1}, Case{298, 12, 2}, Case{298, 9, 3}, Case{48, 15, 4},
                        Case{28, 5, 5}, Case{257, 15, 6}, Case{19, 7, 7}, Case{257, 10, 8}}) {
    SCOPED_TRACE(c.seed);
    const auto lengths = RandomLengths(c.n, c.maxLength, c.seed);
    // If the generator stayed below maxLength, the case would not reach the code length it is
    // meant to cover.
    EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), c.maxLength);
    std::mt19937 rng(c.seed);
    std::vector<int> symbols;
    for (int i = 0; i < 2000; ++i) symbols.push_back(static_cast<int>(rng() % c.n));
    // Random picks can miss a symbol, so each one is added once more; all n symbols therefore need
    // a code.
    for (int sym = 0; sym < c.n; ++sym) symbols.push_back(sym);
    ExpectRoundTrip(lengths, symbols);
  }
}

// Expands items the way a definition defines them, from a kept base.
std::vector<std::uint8_t> Expand(const std::vector<LengthItem>& items, std::size_t size,
                                 const std::vector<std::uint8_t>& kept) {
  // KeptOf results are compared with this vector as a whole, so 1028 must equal kMaxTableSize.
  // Positions that no item reaches stay 0, whatever kept holds there.
  std::vector<std::uint8_t> work(1028, 0);
  std::size_t i = 0;
  for (const LengthItem& item : items) {
    if (i >= size) break;
    if (item.symbol < 16) {
      // Single items are differences modulo 16: kept 7 with item 15 gives 22 & 15 = 6. With kept
      // all zero, the item is the length itself.
      work[i] = static_cast<std::uint8_t>((kept[i] + item.symbol) & 15);
      i += 1;
      continue;
    }
    std::size_t count;
    std::uint8_t value = 0;
    if (item.symbol == 16) {
      count = 3 + item.extra;
      // Copies the length just produced, which already includes its kept amount, and adds nothing
      // for the new position. At position 0 there is nothing to copy, so the run is zeros.
      value = i > 0 ? work[i - 1] : 0;
    } else if (item.symbol == 17) {
      count = 3 + item.extra;
    } else {
      count = 11 + item.extra;
    }
    for (; count > 0 && i < size; --count) work[i++] = value;
  }
  return work;
}

void ExpectOrdinaryTables(const UnpackState& s, const std::vector<std::uint8_t>& work) {
  // work holds the three alphabets back to back: main, then distance, then length.
  auto slice = [&](int from, int n) {
    return std::vector<std::uint8_t>(work.begin() + from, work.begin() + from + n);
  };
  EXPECT_TRUE(SameTable(s.mainTable, Built(slice(0, kMainSize))));
  EXPECT_TRUE(SameTable(s.distanceTable, Built(slice(kMainSize, kDistanceSize))));
  EXPECT_TRUE(SameTable(s.lengthTable, Built(slice(kMainSize + kDistanceSize, kLengthSize))));
}

std::vector<std::uint8_t> KeptOf(const UnpackState& s) {
  return std::vector<std::uint8_t>(s.keptLengths, s.keptLengths + kMaxTableSize);
}

TEST(ReadCodeTables, KeepFlagZeroGivesAbsoluteLengths) {
  std::vector<std::uint8_t> target = RandomLengths(kMainSize, 12, 31);
  const auto dist = RandomLengths(kDistanceSize, 8, 32);
  const auto len = RandomLengths(kLengthSize, 6, 33);
  target.insert(target.end(), dist.begin(), dist.end());
  target.insert(target.end(), len.begin(), len.end());

  TableDefinition def;
  def.preCodeLengths = FlatPreCodeLengths();
  def.items = ItemsFor(target);
  BitWriter w;
  WriteTableDefinition(w, def);
  // This marker follows the definition directly, so reading it back after ReadCodeTables shows
  // that exactly the definition's bits were consumed.
  w.Put(0xBEEF, 16);
  auto s = StateWithBits(w);
  // Old lengths of 9 would show up in the result if they were added, or left in place past the
  // table.
  std::memset(s->keptLengths, 9, sizeof s->keptLengths);
  ReadCodeTables(*s);

  EXPECT_FALSE(s->audioMode);
  std::vector<std::uint8_t> expectedKept(kMaxTableSize, 0);
  std::copy(target.begin(), target.end(), expectedKept.begin());
  EXPECT_EQ(KeptOf(*s), expectedKept);
  ExpectOrdinaryTables(*s, expectedKept);
  EXPECT_EQ(ReadBits(*s, 16), 0xBEEFu) << "the definition did not end where it was written";
}

TEST(ReadCodeTables, KeepFlagOneAddsToTheKeptLengths) {
  std::mt19937 rng(77);
  std::vector<std::uint8_t> kept(kMaxTableSize);
  for (auto& k : kept) k = static_cast<std::uint8_t>(rng() % 16);
  std::vector<LengthItem> items;
  for (int i = 0; i < kOrdinaryTableSize; ++i) items.push_back({static_cast<int>(rng() % 16), 0});
  items[0] = {0, 0};   // keeps
  items[1] = {15, 0};  // lowers by one
  kept[1] = 0;         // ... wrapping to 15
  items[2] = {15, 0};
  kept[2] = 7;
  items[3] = {1, 0};
  kept[3] = 15;  // raises past 15 to 0

  TableDefinition def;
  def.keep = true;
  def.preCodeLengths = FlatPreCodeLengths();
  def.items = items;
  BitWriter w;
  WriteTableDefinition(w, def);
  auto s = StateWithBits(w);
  std::copy(kept.begin(), kept.end(), s->keptLengths);
  ReadCodeTables(*s);

  const auto expected = Expand(items, kOrdinaryTableSize, kept);
  // Written out by hand, so that a mistake shared by Expand and ReadCodeTables can't hide: (0 +
  // 15) & 15 = 15, (7 + 15) & 15 = 6 and (15 + 1) & 15 = 0.
  EXPECT_EQ(s->keptLengths[0], kept[0]);
  EXPECT_EQ(s->keptLengths[1], 15);
  EXPECT_EQ(s->keptLengths[2], 6);
  EXPECT_EQ(s->keptLengths[3], 0);
  // Positions past the table size are not set by the definition: 0.
  EXPECT_EQ(KeptOf(*s), expected);
  ExpectOrdinaryTables(*s, expected);
}

TEST(ReadCodeTables, RunItemsWithTheirExtraBits) {
  std::vector<LengthItem> items = {
      {16, 1},                             // first item: repeats 0, four times
      {5, 0},  {16, 0}, {16, 3},           // 2 + 5, then 3 + 6 more of it
      {7, 0},  {17, 0}, {17, 7},           // 2 + 7, 3 zeros, 10 zeros
      {9, 0},  {18, 0}, {16, 2},           // 9, 11 zeros, 5 repeats of 0
      {4, 0},  {18, 127},                  // 4, 138 zeros
      {3, 0},  {16, 1}, {18, 64},          // 5 x 5, 75 zeros
  };
  std::vector<std::uint8_t> kept(kMaxTableSize, 2);  // runs must not add the kept lengths
  // The rows above cover 4 + 10 + 14 + 17 + 139 + 80 = 264 positions. Single items then fill the
  // rest, so the definition ends exactly at the table size and no run is cut.
  std::size_t filled = 0;
  for (const auto& item : items)
    filled += item.symbol < 16 ? 1 : item.symbol == 18 ? 11 + item.extra : 3 + item.extra;
  ASSERT_LT(filled, static_cast<std::size_t>(kOrdinaryTableSize));
  for (std::size_t i = filled; i < static_cast<std::size_t>(kOrdinaryTableSize); ++i)
    items.push_back({static_cast<int>(i % 3), 0});

  TableDefinition def;
  def.keep = true;
  def.preCodeLengths = FlatPreCodeLengths();
  def.items = items;
  BitWriter w;
  WriteTableDefinition(w, def);
  w.Put(0x1234, 16);
  auto s = StateWithBits(w);
  std::copy(kept.begin(), kept.end(), s->keptLengths);
  ReadCodeTables(*s);

  const auto expected = Expand(items, kOrdinaryTableSize, kept);
  // Single items add the kept 2; runs copy or write zeros as they are.
  const std::vector<std::uint8_t> head = {0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), s->keptLengths));
  EXPECT_EQ(KeptOf(*s), expected);
  ExpectOrdinaryTables(*s, expected);
  EXPECT_EQ(ReadBits(*s, 16), 0x1234u);
}

TEST(ReadCodeTables, RunPastTheTableSizeEndsTheDefinition) {
  struct Case {
    const char* name;
    LengthItem last;
    int startsAt;  // position of the last item
  };
  // Each run is longer than the room left: 10 of 138, 2 of 10 and 1 of 6 positions are written and
  // the rest is dropped.
  for (const Case& c : {Case{"138 zeros, 10 before the end", {18, 127}, kOrdinaryTableSize - 10},
                        Case{"10 zeros, 2 before the end", {17, 7}, kOrdinaryTableSize - 2},
                        Case{"6 repeats, 1 before the end", {16, 3}, kOrdinaryTableSize - 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<LengthItem> items;
    // These lengths run from 1 to 9 and are never 0, so the zeros of a run stand out from what
    // comes before it.
    for (int i = 0; i < c.startsAt; ++i) items.push_back({1 + i % 9, 0});
    items.push_back(c.last);
    TableDefinition def;
    def.preCodeLengths = FlatPreCodeLengths();
    def.items = items;
    BitWriter w;
    WriteTableDefinition(w, def);
    w.Put(0xC0DE, 16);
    auto s = StateWithBits(w);
    ReadCodeTables(*s);
    const auto expected = Expand(items, kOrdinaryTableSize, std::vector<std::uint8_t>(1028, 0));
    EXPECT_EQ(KeptOf(*s), expected);
    EXPECT_EQ(ReadBits(*s, 16), 0xC0DEu);
  }
}

TEST(ReadCodeTables, MultimediaChannelCountAndCurrentChannel) {
  struct Case {
    int channels;
    std::uint32_t currentBefore;
    std::uint32_t currentAfter;
  };
  // The current channel is kept while it is below the new channel count and becomes 0 otherwise: 3
  // stays with four channels but is reset with three.
  for (const Case& c : {Case{2, 3, 0}, Case{4, 3, 3}, Case{3, 3, 0}, Case{3, 2, 2}, Case{1, 0, 0},
                        Case{1, 2, 0}, Case{4, 0, 0}}) {
    SCOPED_TRACE(c.channels * 10 + c.currentBefore);
    const int size = c.channels * kChannelSize;
    std::vector<std::uint8_t> target;
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto lengths = RandomLengths(kChannelSize, 11 + ch, 50 + ch);
      target.insert(target.end(), lengths.begin(), lengths.end());
    }
    TableDefinition def;
    def.multimedia = true;
    def.channels = c.channels;
    def.preCodeLengths = FlatPreCodeLengths();
    def.items = ItemsFor(target);
    BitWriter w;
    WriteTableDefinition(w, def);
    w.Put(0x5AA5, 16);
    auto s = StateWithBits(w);
    s->currentChannel = c.currentBefore;
    s->channelCount = 4;
    s->mainTable.limit[5] = 0x1357;
    s->mainTable.size = 298;
    // Planted in all four channel tables. Those at or above the new channel count must come out
    // unchanged; the others are rebuilt.
    DecodeTable untouched;
    untouched.size = 257;
    untouched.limit[9] = 0x2468;
    for (auto& t : s->channelTables) t = untouched;
    ReadCodeTables(*s);

    EXPECT_TRUE(s->audioMode);
    EXPECT_EQ(s->channelCount, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(s->currentChannel, c.currentAfter);
    for (int ch = 0; ch < 4; ++ch) {
      if (ch < c.channels) {
        EXPECT_TRUE(SameTable(s->channelTables[ch],
                              Built(std::vector<std::uint8_t>(target.begin() + ch * kChannelSize,
                                                              target.begin() + (ch + 1) * kChannelSize))))
            << "channel " << ch;
      } else {
        EXPECT_TRUE(SameTable(s->channelTables[ch], untouched)) << "channel " << ch;
      }
    }
    EXPECT_EQ(s->mainTable.limit[5], 0x1357u) << "a multimedia definition changed the main table";
    std::vector<std::uint8_t> expectedKept(kMaxTableSize, 0);
    std::copy(target.begin(), target.begin() + size, expectedKept.begin());
    EXPECT_EQ(KeptOf(*s), expectedKept);
    EXPECT_EQ(ReadBits(*s, 16), 0x5AA5u);
  }
}

TEST(ReadCodeTables, OrdinaryDefinitionLeavesChannelStateAlone) {
  TableDefinition def;
  def.preCodeLengths = FlatPreCodeLengths();
  def.items = ItemsFor(std::vector<std::uint8_t>(kOrdinaryTableSize, 9));
  BitWriter w;
  WriteTableDefinition(w, def);
  auto s = StateWithBits(w);
  // The state looks as if a multimedia definition came before. An ordinary one must clear
  // audioMode but leave the channel count, current channel and channel tables for later use.
  s->audioMode = true;
  s->channelCount = 3;
  s->currentChannel = 2;
  DecodeTable channel = Built(RandomLengths(kChannelSize, 10, 9));
  for (auto& t : s->channelTables) t = channel;
  ReadCodeTables(*s);
  EXPECT_FALSE(s->audioMode);
  EXPECT_EQ(s->channelCount, 3u);
  EXPECT_EQ(s->currentChannel, 2u);
  for (const auto& t : s->channelTables) EXPECT_TRUE(SameTable(t, channel));
}

TEST(ReadCodeTables, ReadsAcrossRefillsAtBothRefillPoints) {
  std::vector<std::uint8_t> target = RandomLengths(kMainSize, 14, 61);
  const auto dist = RandomLengths(kDistanceSize, 9, 62);
  const auto len = RandomLengths(kLengthSize, 7, 63);
  target.insert(target.end(), dist.begin(), dist.end());
  target.insert(target.end(), len.begin(), len.end());
  TableDefinition def;
  def.preCodeLengths = FlatPreCodeLengths();
  // One item per position, so the definition runs well past a refill point.
  for (std::uint8_t t : target) def.items.push_back({t, 0});
  BitWriter w;
  WriteTableDefinition(w, def);
  w.Put(0xFACE, 16);
  const auto& bytes = w.Bytes();

  // 8167 and 8168 straddle the header threshold; the others meet the item
  // threshold in the middle of the items.
  for (int start : {7900, 8000, 8100, 8160, 8167, 8168, 8170, 8185, 8190}) {
    SCOPED_TRACE(start);
    // The definition is split here: what fits between start and the buffer's end goes in directly,
    // and the rest has to arrive through refills.
    const std::size_t inBuffer = std::min<std::size_t>(bytes.size(), kInputBufferSize - start);
    const std::vector<std::uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(inBuffer),
                                         bytes.end());
    std::vector<std::uint8_t> padded = rest;
    padded.resize(rest.size() + 16, 0);
    // stored must outlive the reads below, since the state holds bare pointers into it. Refills
    // undo the scrambling, so scrambleKey has to start at the initial key.
    const auto stored = stream_test::Scramble(padded);
    auto s = std::make_unique<UnpackState>();
    // Ones in the rest of the buffer make a read from the wrong place give wrong lengths instead
    // of plausible zeros.
    std::memset(s->inputBuffer, 0xFF, kInputBufferSize);
    std::memcpy(s->inputBuffer + start, bytes.data(), inBuffer);
    s->inputCount = kInputBufferSize;
    s->bytePos = start;
    s->packedCursor = stored.data();
    s->packedEnd = stored.data() + stored.size();
    s->scrambleKey = kScrambleInitialKey;
    ReadCodeTables(*s);
    std::vector<std::uint8_t> expectedKept(kMaxTableSize, 0);
    std::copy(target.begin(), target.end(), expectedKept.begin());
    EXPECT_EQ(KeptOf(*s), expectedKept);
    EXPECT_EQ(ReadBits(*s, 16), 0xFACEu);
  }
}

}  // namespace
}  // namespace tavo
