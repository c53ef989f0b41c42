#include "packer/table_definition.h"

#include <algorithm>

#include "packer/code_lengths.h"

namespace tavo::packer {
namespace {

constexpr int kRepeatPrevious = 16;  // 3..6 copies of the previous length
constexpr int kShortZeros = 17;      // 3..10 zeros
constexpr int kLongZeros = 18;       // 11..138 zeros
constexpr int kItemExtraBits[kPreCodeSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr std::uint64_t kHeaderBits = 2 + 4 * kPreCodeSize;

// A run item has the same symbol in both codings; a single length has its
// absolute value in one and its change against kept in the other.
struct Item {
  std::uint8_t absolute;
  std::uint8_t relative;
  std::uint8_t extra;
};

// Both codings of a definition, itemized in one pass: the runs are the same
// in both, only the single items differ.
struct Items {
  std::array<Item, kMaxTableSize> list;
  std::size_t count = 0;
  std::vector<std::uint32_t> absoluteCounts = std::vector<std::uint32_t>(kPreCodeSize, 0);
  std::vector<std::uint32_t> relativeCounts = std::vector<std::uint32_t>(kPreCodeSize, 0);
  std::uint64_t extraBits = 0;

  void Add(std::uint8_t absolute, std::uint8_t relative, std::uint8_t extra) {
    list[count++] = {absolute, relative, extra};
    absoluteCounts[absolute] += 1;
    relativeCounts[relative] += 1;
    extraBits += kItemExtraBits[absolute];
  }
};

// Runs hold absolute lengths (zeros, or copies of the previous position's
// length); single items are absolute or relative to kept.
void Itemize(const std::vector<std::uint8_t>& lengths, const KeptLengths& kept, Items& items) {
  const std::size_t size = lengths.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < size && lengths[i + run] == value) ++run;
    if (value == 0 && run >= 11) {
      const std::size_t n = std::min<std::size_t>(run, 138);
      items.Add(kLongZeros, kLongZeros, static_cast<std::uint8_t>(n - 11));
      i += n;
    } else if (value == 0 && run >= 3) {
      items.Add(kShortZeros, kShortZeros, static_cast<std::uint8_t>(run - 3));
      i += run;
    } else if (i > 0 && lengths[i - 1] == value && run >= 3) {
      const std::size_t n = std::min<std::size_t>(run, 6);
      items.Add(kRepeatPrevious, kRepeatPrevious, static_cast<std::uint8_t>(n - 3));
      i += n;
    } else {
      items.Add(value, static_cast<std::uint8_t>((value - kept[i]) & 15), 0);
      i += 1;
    }
  }
}

std::uint64_t CodingBits(const std::vector<std::uint32_t>& counts,
                         const std::vector<std::uint8_t>& preLengths, std::uint64_t extraBits) {
  std::uint64_t bits = kHeaderBits + extraBits;
  for (int s = 0; s < kPreCodeSize; ++s) bits += std::uint64_t{counts[s]} * preLengths[s];
  return bits;
}

// The pre-code lengths of both codings and whether the relative one is
// cheaper (ties go to the absolute one).
struct Choice {
  std::vector<std::uint8_t> absoluteLengths;
  std::vector<std::uint8_t> relativeLengths;
  std::uint64_t bits;
  bool relative;
};

Choice Choose(const Items& items) {
  Choice c;
  c.absoluteLengths = LimitedCodeLengths(items.absoluteCounts, kMaxCodeLength);
  c.relativeLengths = LimitedCodeLengths(items.relativeCounts, kMaxCodeLength);
  const std::uint64_t absoluteBits = CodingBits(items.absoluteCounts, c.absoluteLengths, items.extraBits);
  const std::uint64_t relativeBits = CodingBits(items.relativeCounts, c.relativeLengths, items.extraBits);
  c.relative = relativeBits < absoluteBits;
  c.bits = c.relative ? relativeBits : absoluteBits;
  return c;
}

}  // namespace

std::uint64_t TableDefinitionBits(bool multimedia, const std::vector<std::uint8_t>& lengths,
                                  const KeptLengths& kept) {
  Items items;
  Itemize(lengths, kept, items);
  return Choose(items).bits + (multimedia ? 2 : 0);
}

void WriteTableDefinition(BitWriter& out, bool multimedia, int channels,
                          const std::vector<std::uint8_t>& lengths, KeptLengths& kept) {
  Items items;
  Itemize(lengths, kept, items);
  const Choice choice = Choose(items);
  const std::vector<std::uint8_t>& preLengths =
      choice.relative ? choice.relativeLengths : choice.absoluteLengths;

  out.Put(multimedia ? 1 : 0, 1);
  out.Put(choice.relative ? 1 : 0, 1);
  if (multimedia) out.Put(static_cast<std::uint32_t>(channels - 1), 2);
  for (std::uint8_t len : preLengths) out.Put(len, 4);
  const std::vector<std::uint16_t> codes = CanonicalCodes(preLengths);
  for (std::size_t k = 0; k < items.count; ++k) {
    const Item& item = items.list[k];
    const int symbol = choice.relative ? item.relative : item.absolute;
    out.Put(codes[symbol], preLengths[symbol]);
    out.Put(item.extra, kItemExtraBits[symbol]);
  }

  // The decoder keeps its whole work array, zeros past this table's size.
  kept.fill(0);
  std::copy(lengths.begin(), lengths.end(), kept.begin());
}

}  // namespace tavo::packer
