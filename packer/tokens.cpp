/*
 * Turns a block's symbol counts into code lengths, joined as main, distance, length in one array,
 * and prices the symbols by indexing that array in the same order.
 */
#include "packer/tokens.h"

#include "packer/code_lengths.h"

namespace tavo::packer {

std::vector<std::uint8_t> OrdinaryLengths(const Histogram& h, bool announcesMore, int smoothing) {
  auto limited = [&](const auto& counts, int extra) {
    std::vector<std::uint32_t> f(counts.begin(), counts.end());
    // With smoothing 4, a count of 0 becomes 1 and 3 becomes 13, so unused symbols count too.
    if (smoothing != 0)
      for (auto& v : f) v = v * smoothing + 1;
    // Added after the scaling, so it weighs as one use.
    if (extra >= 0) f[extra] += 1;
    return LimitedCodeLengths(f, kMaxCodeLength);
  };
  std::vector<std::uint8_t> lengths = limited(h.main, announcesMore ? kSymbolTableDefinition : -1);
  const std::vector<std::uint8_t> d = limited(h.distance, -1);
  const std::vector<std::uint8_t> l = limited(h.length, -1);
  lengths.insert(lengths.end(), d.begin(), d.end());
  lengths.insert(lengths.end(), l.begin(), l.end());
  return lengths;
}

// Sums code bits alone, without extra fields or the table definition.
std::uint64_t SymbolBits(const Histogram& h, const std::vector<std::uint8_t>& lengths) {
  std::uint64_t bits = 0;
  for (int i = 0; i < kMainSize; ++i) bits += std::uint64_t{h.main[i]} * lengths[i];
  for (int i = 0; i < kDistanceSize; ++i) bits += std::uint64_t{h.distance[i]} * lengths[kMainSize + i];
  for (int i = 0; i < kLengthSize; ++i)
    bits += std::uint64_t{h.length[i]} * lengths[kMainSize + kDistanceSize + i];
  return bits;
}

}  // namespace tavo::packer
