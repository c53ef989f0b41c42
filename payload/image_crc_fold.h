// The carry-less fold on registers of one width. image_crc.cpp includes it
// once per width, inside a namespace that gives Vec, Load, Store, Seeded,
// Spread and FoldXor for that width, with TAVO_FOLD_TARGET naming its
// instructions; so there is one fold, not one copy per width.

// Folds the run onto four registers, four of them per pass, then onto one,
// then its 128-bit lanes onto the last; FinishFold reduces that and takes
// the bytes left. count >= 4 * sizeof(Vec).
TAVO_FOLD_TARGET inline std::uint32_t FoldRun(const std::uint8_t* data, std::size_t count,
                                              std::uint32_t crc, const CrcTables& tables) {
  constexpr std::size_t kBytes = sizeof(Vec);
  constexpr int kLanes = static_cast<int>(kBytes / 16);
  constexpr FoldPair kFour = FoldAhead(4 * 8 * kBytes);
  constexpr FoldPair kOne = FoldAhead(8 * kBytes);
  Vec x0 = Seeded(data, crc);
  Vec x1 = Load(data + kBytes);
  Vec x2 = Load(data + 2 * kBytes);
  Vec x3 = Load(data + 3 * kBytes);
  data += 4 * kBytes;
  count -= 4 * kBytes;
  const Vec four = Spread(kFour);
  for (; count >= 4 * kBytes; data += 4 * kBytes, count -= 4 * kBytes) {
    x0 = FoldXor(x0, four, Load(data));
    x1 = FoldXor(x1, four, Load(data + kBytes));
    x2 = FoldXor(x2, four, Load(data + 2 * kBytes));
    x3 = FoldXor(x3, four, Load(data + 3 * kBytes));
  }
  const Vec one = Spread(kOne);
  Vec x = FoldXor(FoldXor(FoldXor(x0, one, x1), one, x2), one, x3);
  for (; count >= kBytes; data += kBytes, count -= kBytes) x = FoldXor(x, one, Load(data));
  // Each lane folds onto the last as far ahead as it lies before it.
  std::uint8_t lanes[kBytes];
  Store(lanes, x);
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + kBytes - 16));
  for (int i = 0; i + 1 < kLanes; ++i) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i));
    y = _mm_xor_si128(y, Fold128(lane, Pair128(kLaneAhead[kLanes - 2 - i])));
  }
  return FinishFold(y, data, count, tables);
}
