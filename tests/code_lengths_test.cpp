// The packer's prefix codes, bit writer and table definitions: optimal
// lengths under the limit, bits in the decoder's order, definitions that the
// decoder reads back to the same lengths at the estimated cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "packer/bit_writer.h"
#include "packer/code_lengths.h"
#include "packer/table_definition.h"
#include "unpack/unpack_state.h"

namespace {

using tavo::packer::BitWriter;
using tavo::packer::CanonicalCodes;
using tavo::packer::KeptLengths;
using tavo::packer::LimitedCodeLengths;
using Frequencies = std::vector<std::uint32_t>;
using Lengths = std::vector<std::uint8_t>;

// Package-merge over explicit package trees: slow, plainly optimal; the
// reference for the fast lengths.
Lengths ReferenceLengths(const Frequencies& frequencies, int maxLength) {
  // A leaf holds its symbol in leaf and -1 in left and right; a package holds -1 in leaf and the
  // pool indices of its two parts. Weights are 64 bits wide because packages add up frequencies
  // that may each fill 32 bits.
  struct Node {
    std::uint64_t weight;
    std::int32_t leaf, left, right;
  };
  Lengths lengths(frequencies.size(), 0);
  std::vector<std::int32_t> used;
  for (std::size_t i = 0; i < frequencies.size(); ++i)
    if (frequencies[i] != 0) used.push_back(static_cast<std::int32_t>(i));
  if (used.empty()) return lengths;
  // The selection at the end takes 2 * used - 2 items, which is none for a single symbol, so its
  // one bit is given here.
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }
  // The merges below need the leaves in ascending order of weight.
  std::stable_sort(used.begin(), used.end(),
                   [&](std::int32_t a, std::int32_t b) { return frequencies[a] < frequencies[b]; });
  std::vector<Node> pool;
  std::vector<std::int32_t> leaves;
  for (std::int32_t symbol : used) {
    leaves.push_back(static_cast<std::int32_t>(pool.size()));
    pool.push_back({frequencies[symbol], symbol, -1, -1});
  }
  std::vector<std::int32_t> level = leaves;
  // Each round pairs neighbours of the level, cheapest first, drops an odd last item, and merges
  // the packages with a fresh set of leaves. A symbol can thus gain at most one more occurrence
  // per round, which is what holds lengths to maxLength.
  for (int depth = 1; depth < maxLength; ++depth) {
    std::vector<std::int32_t> packages;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      packages.push_back(static_cast<std::int32_t>(pool.size()));
      pool.push_back({pool[level[i]].weight + pool[level[i + 1]].weight, -1, level[i], level[i + 1]});
    }
    std::vector<std::int32_t> merged;
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(), std::back_inserter(merged),
               [&](std::int32_t a, std::int32_t b) { return pool[a].weight < pool[b].weight; });
    level = std::move(merged);
  }
  // A symbol's length is the number of times its leaf occurs in the cheapest 2 * used - 2 items.
  // For frequencies 1, 1, 2 and limit 2 the level is 1, 1, 2 and the package 1+1; all four items
  // are taken, giving lengths 2, 2, 1.
  for (std::size_t i = 0; i < 2 * used.size() - 2 && i < level.size(); ++i) {
    std::vector<std::int32_t> stack{level[i]};
    while (!stack.empty()) {
      // The reference points into pool, which no longer grows here, so it outlives the pop from
      // the stack.
      const Node& n = pool[stack.back()];
      stack.pop_back();
      if (n.leaf >= 0) {
        lengths[n.leaf] += 1;
      } else {
        stack.push_back(n.left);
        stack.push_back(n.right);
      }
    }
  }
  return lengths;
}

std::uint64_t Cost(const Frequencies& f, const Lengths& lengths) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < f.size(); ++i) cost += std::uint64_t{f[i]} * lengths[i];
  return cost;
}

// Sum of 2^(15 - length) over used symbols: 2^15 for a complete code.
std::uint64_t KraftUnits(const Lengths& lengths) {
  // Lengths 1, 2, 3, 3 give 16384 + 8192 + 4096 + 4096 = 32768. No length may exceed 15, or the
  // shift count would turn negative.
  std::uint64_t units = 0;
  for (std::uint8_t len : lengths)
    if (len != 0) units += std::uint64_t{1} << (15 - len);
  return units;
}

// Checks lengths against the reference: same cost, a complete code within
// the limit, lengths exactly for the used symbols.
::testing::AssertionResult OptimalUnderLimit(const Frequencies& f, int limit) {
  const Lengths lengths = LimitedCodeLengths(f, limit);
  const Lengths reference = ReferenceLengths(f, limit);
  if (lengths.size() != f.size()) return ::testing::AssertionFailure() << "size " << lengths.size();
  std::size_t used = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    used += f[i] != 0;
    if ((f[i] != 0) != (lengths[i] != 0) || lengths[i] > limit)
      return ::testing::AssertionFailure() << "symbol " << i << " length " << int{lengths[i]};
  }
  // Costs are compared, not lengths, because optimal codes can differ: frequencies 1, 1, 2, 2 cost
  // 12 bits with lengths 2, 2, 2, 2 and also with 3, 3, 2, 1.
  if (Cost(f, lengths) != Cost(f, reference))
    return ::testing::AssertionFailure() << "cost " << Cost(f, lengths) << " vs " << Cost(f, reference);
  // A lone symbol has length 1 and fills only half the units, so completeness is asked for from
  // two symbols on.
  if (used >= 2 && KraftUnits(lengths) != 1u << 15)
    return ::testing::AssertionFailure() << "Kraft units " << KraftUnits(lengths);
  return ::testing::AssertionSuccess();
}

// Frequency tables of the shapes the packer meets and of the shapes that
// make the limit bind; zeros mixed in.
Frequencies MakeFrequencies(int shape, std::size_t size, std::mt19937& rng) {
  Frequencies f(size);
  double geometric = 1;
  for (std::size_t i = 0; i < size; ++i) {
    switch (shape) {
      case 0: f[i] = rng() % 4 == 0 ? 0 : 1 + rng() % 1000; break;       // flat, a quarter unused
      // Truncated, the values run 1, 1, 2, 4, 8 and so on; growth this steep makes a tree about as
      // deep as it has symbols. The cap keeps the conversion within 32 bits.
      case 1: f[i] = static_cast<std::uint32_t>(geometric); geometric = std::min(geometric * 1.7, 4e9); break;
      case 2: f[i] = rng() % 8 == 0 ? 1 + rng() % 100000000 : rng() % 3; break;  // a few heavy
      case 3: f[i] = 0xFFFFFFFFu - rng() % 3; break;                      // sums beyond 32 bits
      default: f[i] = 7; break;                                             // all equal
    }
  }
  // Shuffling keeps the symbol order from following the weights.
  std::shuffle(f.begin(), f.end(), rng);
  return f;
}

TEST(CodeLengths, OptimalCompleteAndWithinTheLimit) {
  std::mt19937 rng(1234);
  int binding = 0;
  int cases = 0;
  std::vector<std::size_t> sizes = {1, 2, 3, 19, 28, 48, 257, 298, 1028};
  for (int k = 0; k < 12; ++k) sizes.push_back(1 + rng() % 1028);
  for (std::size_t size : sizes) {
    for (int shape = 0; shape < 5; ++shape) {
      const Frequencies f = MakeFrequencies(shape, size, rng);
      const auto used = static_cast<std::size_t>(std::count_if(f.begin(), f.end(), [](auto v) { return v != 0; }));
      // A limit of 32 lies well above those under test, so a length here beyond the tested limit
      // means that the limit binds.
      const Lengths unlimited = ReferenceLengths(f, 32);
      for (int limit = 7; limit <= 15; ++limit) {
        if (used > std::size_t{1} << limit) continue;  // no code of that many symbols
        SCOPED_TRACE(::testing::Message() << "size " << size << " shape " << shape << " limit " << limit);
        EXPECT_TRUE(OptimalUnderLimit(f, limit));
        binding += *std::max_element(unlimited.begin(), unlimited.end()) > limit;
        ++cases;
      }
    }
  }
  // Both ways are taken: plain lengths, and lengths cut down to the limit.
  EXPECT_GT(binding, cases / 5);
  EXPECT_LT(binding, cases);
}

TEST(CodeLengths, Fixtures) {
  // Fibonacci frequencies force a deep tree without a limit.
  Frequencies fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  // At limit 5 there are 32 codes for the 30 symbols, so nearly all of them must get the full five
  // bits.
  for (int limit : {15, 7, 5}) EXPECT_TRUE(OptimalUnderLimit(fib, limit)) << limit;
  // Huffman lengths for 1,1,2,4,10,20: 5,5,4,3,2,1 (cost 70).
  const Frequencies small = {10, 0, 1, 1, 2, 4, 0, 20};
  EXPECT_EQ(70u, Cost(small, LimitedCodeLengths(small, 15)));
  EXPECT_EQ((Lengths{0, 0, 0}), LimitedCodeLengths({0, 0, 0}, 15));
  // One used symbol gets one bit, although nothing needs telling apart.
  EXPECT_EQ((Lengths{0, 1, 0}), LimitedCodeLengths({0, 9, 0}, 15));
  EXPECT_EQ((Lengths{1, 1}), LimitedCodeLengths({3, 900}, 15));
}

TEST(CodeLengths, CanonicalCodesFollowTheDecoderOrder) {
  // Codes go by length, then by symbol. Symbol 1 takes 0; the next code, one bit longer, is (0 +
  // 1) << 1 = 10 for symbol 0; then (10 + 1) << 1 = 110 and 111 for symbols 2 and 3.
  EXPECT_EQ((std::vector<std::uint16_t>{0b10, 0b0, 0b110, 0b111}), CanonicalCodes({2, 1, 3, 3}));
}

TEST(BitWriter, MatchesABitByBitWriter) {
  std::mt19937 rng(77);
  for (int run = 0; run < 4; ++run) {
    BitWriter writer;
    std::vector<bool> bits;
    // Enough bits to make the buffer grow more than once.
    const int puts = run == 0 ? 5 : 120000;
    for (int k = 0; k < puts; ++k) {
      // The widths run from 0, which must write nothing, to a full 32.
      const int n = static_cast<int>(rng() % 33);
      const std::uint32_t value = rng();  // bits above n must not show
      writer.Put(value, n);
      for (int b = n - 1; b >= 0; --b) bits.push_back((value >> b) & 1);
      if (k % 997 == 0) {
        ASSERT_EQ(bits.size(), writer.BitCount());
      }
    }
    ASSERT_EQ(bits.size(), writer.BitCount());
    std::vector<std::uint8_t> expected((bits.size() + 7) / 8, 0);
    // The first bit written is the top bit of the first byte, and the unused low bits of the last
    // byte are zero: 5 bits make one byte with three zeros at its end.
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) expected[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    EXPECT_EQ(expected, writer.Finish()) << "run " << run;
  }
}

// The decoder's state after reading a definition that starts at bit 0.
std::unique_ptr<tavo::UnpackState> ReadDefinition(const std::vector<std::uint8_t>& bytes,
                                                  const KeptLengths& kept) {
  auto s = std::make_unique<tavo::UnpackState>();
  // ASSERT_LE cannot be used in a function that returns a value, so an oversized definition is
  // reported but does not stop the helper.
  EXPECT_LE(bytes.size(), static_cast<std::size_t>(tavo::kInputBufferSize - 2));
  std::memcpy(s->inputBuffer, bytes.data(), bytes.size());
  s->inputCount = static_cast<int>(bytes.size());
  // The reader must start from the same kept lengths the definition was written against, so they
  // go in before ReadCodeTables.
  std::copy(kept.begin(), kept.end(), s->keptLengths);
  tavo::ReadCodeTables(*s);
  return s;
}

TEST(TableDefinition, DecoderReadsTheLengthsBackAtTheEstimatedCost) {
  std::mt19937 rng(5);
  struct Case {
    bool multimedia;
    int channels;
    int keptShape;  // 0: zeros, 1: random, 2: close to the new lengths
  };
  const Case cases[] = {{false, 1, 0}, {false, 1, 1}, {false, 1, 2}, {true, 1, 0}, {true, 3, 2}, {true, 4, 1}};
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const std::size_t size = c.multimedia ? 257u * c.channels : 374u;
      Lengths lengths(size);
      // The longest possible length grows with the round, from 1 in round 0 to 15 in round 14,
      // then starts over. The lengths need not form a complete code, since only their transport is
      // tested.
      for (auto& len : lengths) len = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(1 + rng() % (1 + round % 15));
      // Runs of zeros and repeats of every length.
      for (int r = 0; r < 8; ++r) {
        // The count is cut to what remains after at, so a run may end exactly at the table's end
        // but not pass it.
        const std::size_t at = rng() % size;
        const std::size_t n = std::min<std::size_t>(size - at, rng() % 200);
        std::fill_n(lengths.begin() + at, n, rng() % 2 ? 0 : lengths[at]);
      }
      KeptLengths kept{};
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (c.keptShape == 1) kept[i] = static_cast<std::uint8_t>(rng() % 16);
        if (c.keptShape == 2 && i < size) kept[i] = rng() % 4 == 0 ? static_cast<std::uint8_t>(rng() % 16) : lengths[i];
      }
      SCOPED_TRACE(::testing::Message() << "multimedia " << c.multimedia << " kept " << c.keptShape << " round " << round);
      const std::uint64_t estimate = tavo::packer::TableDefinitionBits(c.multimedia, lengths, kept);
      BitWriter out;
      // The writer updates the table it is given, so it works on a copy; kept must stay as it was
      // for the reader below.
      KeptLengths after = kept;
      tavo::packer::WriteTableDefinition(out, c.multimedia, c.channels, lengths, after);
      EXPECT_EQ(estimate, out.BitCount());
      const auto s = ReadDefinition(out.Finish(), kept);
      // The reader must stop on the very bit where the writer did: a definition of 1003 bits ends
      // at bytePos 125, bitPos 3.
      EXPECT_EQ(estimate, static_cast<std::uint64_t>(s->bytePos) * 8 + static_cast<std::uint64_t>(s->bitPos));
      // Everything past the new lengths is expected to be zero. In the case with 374 lengths and
      // random kept ones, this shows that old entries beyond the definition do not survive on
      // either side.
      Lengths expected(tavo::kMaxTableSize, 0);
      std::copy(lengths.begin(), lengths.end(), expected.begin());
      EXPECT_EQ(expected, Lengths(s->keptLengths, s->keptLengths + tavo::kMaxTableSize));
      EXPECT_EQ(expected, Lengths(after.begin(), after.end()));
      EXPECT_EQ(c.multimedia, s->audioMode != 0);
      if (c.multimedia) {
        EXPECT_EQ(static_cast<std::uint32_t>(c.channels), s->channelCount);
      }
    }
  }
}

}  // namespace
