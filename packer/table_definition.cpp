#include "packer/table_definition.h"

#include "packer/code_lengths.h"

namespace tavo::packer {
namespace {

constexpr int kRepeatPrevious = 16;  // 3..6 copies of the previous length
constexpr int kShortZeros = 17;      // 3..10 zeros
constexpr int kLongZeros = 18;       // 11..138 zeros
constexpr int kItemExtraBits[kPreCodeSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 2, 3, 7};

struct Item {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// Runs hold absolute lengths (zeros, or copies of the previous position's
// length); single items are absolute or relative to kept.
std::vector<Item> Itemize(const std::vector<std::uint8_t>& lengths, const KeptLengths& kept,
                          bool relative) {
  std::vector<Item> items;
  const std::size_t size = lengths.size();
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < size && lengths[i + run] == value) ++run;
    if (value == 0 && run >= 11) {
      const std::size_t n = run > 138 ? 138 : run;
      items.push_back({kLongZeros, static_cast<std::uint8_t>(n - 11)});
      i += n;
      continue;
    }
    if (value == 0 && run >= 3) {
      items.push_back({kShortZeros, static_cast<std::uint8_t>(run - 3)});
      i += run;
      continue;
    }
    if (i > 0 && lengths[i - 1] == value && run >= 3) {
      const std::size_t n = run > 6 ? 6 : run;
      items.push_back({kRepeatPrevious, static_cast<std::uint8_t>(n - 3)});
      i += n;
      continue;
    }
    const std::uint8_t delta = relative ? static_cast<std::uint8_t>((value - kept[i]) & 15) : value;
    items.push_back({delta, 0});
    i += 1;
  }
  return items;
}

struct Coding {
  std::vector<Item> items;
  std::vector<std::uint8_t> preLengths;
  std::uint64_t bits = 0;
};

Coding PlanCoding(const std::vector<std::uint8_t>& lengths, const KeptLengths& kept,
                  bool relative) {
  Coding coding;
  coding.items = Itemize(lengths, kept, relative);
  std::vector<std::uint32_t> frequencies(kPreCodeSize, 0);
  for (const Item& item : coding.items) frequencies[item.symbol] += 1;
  coding.preLengths = LimitedCodeLengths(frequencies, kMaxCodeLength);
  coding.bits = 2 + 4 * kPreCodeSize;
  for (const Item& item : coding.items)
    coding.bits += coding.preLengths[item.symbol] + kItemExtraBits[item.symbol];
  return coding;
}

Coding BestCoding(bool multimedia, const std::vector<std::uint8_t>& lengths,
                  const KeptLengths& kept) {
  Coding absolute = PlanCoding(lengths, kept, false);
  Coding relative = PlanCoding(lengths, kept, true);
  Coding best = relative.bits < absolute.bits ? std::move(relative) : std::move(absolute);
  if (multimedia) best.bits += 2;
  return best;
}

}  // namespace

std::uint64_t TableDefinitionBits(bool multimedia, const std::vector<std::uint8_t>& lengths,
                                  const KeptLengths& kept) {
  return BestCoding(multimedia, lengths, kept).bits;
}

void WriteTableDefinition(BitWriter& out, bool multimedia, int channels,
                          const std::vector<std::uint8_t>& lengths, KeptLengths& kept) {
  const Coding absolute = PlanCoding(lengths, kept, false);
  const Coding relative = PlanCoding(lengths, kept, true);
  const bool keep = relative.bits < absolute.bits;
  const Coding& coding = keep ? relative : absolute;

  out.Put(multimedia ? 1 : 0, 1);
  out.Put(keep ? 1 : 0, 1);
  if (multimedia) out.Put(static_cast<std::uint32_t>(channels - 1), 2);
  for (std::uint8_t len : coding.preLengths) out.Put(len, 4);
  const std::vector<std::uint16_t> codes = CanonicalCodes(coding.preLengths);
  for (const Item& item : coding.items) {
    out.Put(codes[item.symbol], coding.preLengths[item.symbol]);
    out.Put(item.extra, kItemExtraBits[item.symbol]);
  }

  // The decoder keeps its whole work array, zeros past this table's size.
  kept.fill(0);
  for (std::size_t i = 0; i < lengths.size(); ++i) kept[i] = lengths[i];
}

}  // namespace tavo::packer
