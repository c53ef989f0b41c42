// The multimedia predictor unpacked into vector registers for a run of audio
// steps in the fast loop: the same bytes and the same predictor state as
// AudioByteStep, in fewer instructions per byte.
//  - The four terms and their weights sit in 16-bit lanes; one multiply-add
//    gives four of the five products. The short form, for one or two
//    channels, works on the terms before the step moves them: the new terms
//    are lastDelta, lastDelta - term1, term2 and term3, so their weighted
//    sum is (weight1 + weight2) * lastDelta plus the old terms times
//    [-weight2, weight3, weight4, 0]. That takes the vector work off the
//    path from a channel's step to its next prediction, which with one or
//    two channels is only a byte or two away; with four, that path is long
//    enough anyway and the plain form is quicker.
//  - The eleven error totals are 16-bit lanes too. They fit: a residual
//    scaled by 8 is within -1024..1016, a term within -255..255, so one
//    |difference| is at most 1279 and 32 of them (a total is cleared every
//    32 bytes of its channel) at most 40928; lane arithmetic wraps modulo
//    2^16 and the totals are read back unsigned.
// x86-64 only (SSE2 is always there); elsewhere the loop keeps the scalar step.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__)
#define TAVO_AUDIO_RUN 1

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "unpack/audio_step.h"
#include "unpack/unpack_state.h"

namespace tavo {

struct AudioRunChannel {
  __m128i terms;      // term1..term4 in lanes 0..3, lanes 4..7 zero
  __m128i weights;    // weight1..weight4 in lanes 0..3, lanes 4..7 zero
  __m128i termErrors;  // totals 1, 3, 5, 7 in lanes 0..3 (d - term), 2, 4, 6, 8 in 4..7 (d + term)
  __m128i otherErrors;  // totals 9, 10, 0 in lanes 0..2; lanes 3..7 unused
  std::int32_t weight5;
  std::int32_t lastDelta;
  std::int32_t lastValue;
  std::uint32_t sampleCount;
};

inline AudioRunChannel LoadAudioRun(const ChannelPredictor& p) {
  AudioRunChannel c;
  auto s16 = [](std::int64_t v) { return static_cast<short>(static_cast<std::uint16_t>(v)); };
  c.terms = _mm_set_epi16(0, 0, 0, 0, s16(p.term4), s16(p.term3), s16(p.term2), s16(p.term1));
  c.weights =
      _mm_set_epi16(0, 0, 0, 0, s16(p.weight4), s16(p.weight3), s16(p.weight2), s16(p.weight1));
  const std::uint32_t* e = p.errorSums;
  c.termErrors = _mm_set_epi16(s16(e[8]), s16(e[6]), s16(e[4]), s16(e[2]), s16(e[7]), s16(e[5]),
                               s16(e[3]), s16(e[1]));
  c.otherErrors = _mm_set_epi16(0, 0, 0, 0, 0, s16(e[0]), s16(e[10]), s16(e[9]));
  c.weight5 = p.weight5;
  c.lastDelta = p.lastDelta;
  c.lastValue = p.lastValue;
  c.sampleCount = p.sampleCount;
  return c;
}

// The error totals in index order 0..10.
inline void AudioRunErrors(const AudioRunChannel& c, std::uint32_t* e) {
  alignas(16) std::uint16_t t[8];
  alignas(16) std::uint16_t o[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), c.termErrors);
  _mm_store_si128(reinterpret_cast<__m128i*>(o), c.otherErrors);
  e[0] = o[2];
  for (int i = 0; i < 4; ++i) {
    e[1 + 2 * i] = t[i];
    e[2 + 2 * i] = t[4 + i];
  }
  e[9] = o[0];
  e[10] = o[1];
}

inline void StoreAudioRun(const AudioRunChannel& c, ChannelPredictor& p) {
  alignas(16) std::int16_t v[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), c.terms);
  p.term1 = v[0];
  p.term2 = v[1];
  p.term3 = v[2];
  p.term4 = v[3];
  _mm_store_si128(reinterpret_cast<__m128i*>(v), c.weights);
  p.weight1 = v[0];
  p.weight2 = v[1];
  p.weight3 = v[2];
  p.weight4 = v[3];
  p.weight5 = c.weight5;
  AudioRunErrors(c, p.errorSums);
  p.lastDelta = c.lastDelta;
  p.lastValue = c.lastValue;
  p.sampleCount = c.sampleCount;
}

// For each set of term lanes holding the smallest total (bit i for lane i),
// the lowest total index among them: lane i < 4 is index 2i + 1, lane 4 + i
// is index 2i + 2.
inline constexpr auto kLowestTermIndex = [] {
  std::array<std::uint8_t, 256> table{};
  for (int mask = 1; mask < 256; ++mask) {
    for (int index = 1; index <= 8; ++index) {
      const int lane = (index & 1) != 0 ? (index - 1) / 2 : 4 + (index - 2) / 2;
      if ((mask >> lane) & 1) {
        table[static_cast<std::size_t>(mask)] = static_cast<std::uint8_t>(index);
        break;
      }
    }
  }
  return table;
}();

// Every 32 bytes of a channel: the weight of the smallest total moves by one
// (ties to the lowest index) and the totals start again. The minimum is
// taken in the lanes: unsigned totals compare as signed with the top bit
// flipped, and the unused lanes are made the largest.
[[gnu::noinline]] inline void AdaptAudioRun(AudioRunChannel& c) {
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i used = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  const __m128i largest = _mm_set_epi16(0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0, 0, 0);
  const __m128i terms = _mm_xor_si128(c.termErrors, flip);
  const __m128i others =
      _mm_or_si128(_mm_and_si128(_mm_xor_si128(c.otherErrors, flip), used), largest);
  __m128i m = _mm_min_epi16(terms, others);
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0);
  const __m128i zero = _mm_setzero_si128();
  const int termMask = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(terms, m), zero));
  const int otherMask = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(others, m), zero));
  const int best = (otherMask & 4) != 0 ? 0
                   : termMask != 0      ? kLowestTermIndex[static_cast<std::size_t>(termMask)]
                   : (otherMask & 1) != 0 ? 9
                                          : 10;
  c.termErrors = zero;
  c.otherErrors = zero;
  if (best == 0) return;
  auto move = [best](std::int32_t old) {
    return (best & 1) != 0 ? old - (old >= -16 ? 1 : 0) : old + (old < 16 ? 1 : 0);
  };
  const int k = (best - 1) >> 1;
  if (k == 4) {
    c.weight5 = move(c.weight5);
    return;
  }
  alignas(16) std::int16_t w[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), c.weights);
  w[k] = static_cast<std::int16_t>(move(w[k]));
  c.weights = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}

// The weights for the short form of the sum (see the top).
struct AudioRunOldWeights {
  __m128i oldWeights;  // -weight2, weight3, weight4 in lanes 0..2, the others zero
  std::int32_t weight12;  // weight1 + weight2
};

inline AudioRunOldWeights OldWeightsOf(const AudioRunChannel& c) {
  alignas(16) std::int16_t w[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(w), c.weights);
  return {_mm_set_epi16(0, 0, 0, 0, 0, w[3], w[2], static_cast<short>(-w[1])), w[0] + w[1]};
}

// `old` is used, and kept up to date, only in the short form. Always
// inline: the runs keep the predictor in registers only if it is.
template <bool kShortForm = false>
[[gnu::always_inline]] inline std::uint8_t AudioRunStep(AudioRunChannel& c,
                                                        std::int32_t& lastAudioDelta,
                                                        std::int32_t residual,
                                                        AudioRunOldWeights* old = nullptr) {
  c.sampleCount += 1;
  const __m128i zero = _mm_setzero_si128();

  // New terms [lastDelta, lastDelta - term1, term2, term3]: the old ones move
  // up a lane, the one that lands in lane 1 negated, and lastDelta is added
  // to lanes 0 and 1.
  const __m128i negateLane1 = _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, 0);
  const __m128i lanes01 = _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1);
  __m128i moved = _mm_slli_epi64(c.terms, 16);
  moved = _mm_sub_epi16(_mm_xor_si128(moved, negateLane1), negateLane1);
  const __m128i t1 =
      _mm_and_si128(_mm_shufflelo_epi16(_mm_cvtsi32_si128(c.lastDelta), 0), lanes01);
  const __m128i terms = _mm_add_epi16(moved, t1);

  const std::int32_t delta = lastAudioDelta;
  std::int32_t weighted;
  if constexpr (kShortForm) {
    __m128i products = _mm_madd_epi16(c.terms, old->oldWeights);
    products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 1));
    weighted = _mm_cvtsi128_si32(products) + old->weight12 * c.lastDelta + c.weight5 * delta;
  } else {
    __m128i products = _mm_madd_epi16(terms, c.weights);
    products = _mm_add_epi32(products, _mm_shuffle_epi32(products, 1));
    weighted = _mm_cvtsi128_si32(products) + c.weight5 * delta;
  }

  const std::int32_t sum = 8 * c.lastValue + weighted;
  const std::int32_t value = ((sum >> 3) & 0xFF) - residual;
  // As in AudioByteStep: the step straight from the weighted terms.
  const std::uint32_t stepBits = (static_cast<std::uint32_t>(weighted) -
                                  (static_cast<std::uint32_t>(residual) << 3)) >> 3;
  const std::int32_t step = static_cast<std::int8_t>(stepBits & 0xFF);

  const std::int32_t d = 8 * static_cast<std::int8_t>(residual & 0xFF);
  const __m128i dv = _mm_set1_epi16(static_cast<short>(d));
  __m128i termDiff = _mm_sub_epi16(dv, _mm_unpacklo_epi64(terms, _mm_sub_epi16(zero, terms)));
  termDiff = _mm_max_epi16(termDiff, _mm_sub_epi16(zero, termDiff));
  c.termErrors = _mm_add_epi16(c.termErrors, termDiff);
  const std::uint32_t deltaPair = (static_cast<std::uint32_t>(delta) & 0xFFFF) |
                                  static_cast<std::uint32_t>(-delta) << 16;
  __m128i otherDiff = _mm_sub_epi16(dv, _mm_cvtsi32_si128(static_cast<int>(deltaPair)));
  otherDiff = _mm_max_epi16(otherDiff, _mm_sub_epi16(zero, otherDiff));
  c.otherErrors = _mm_add_epi16(c.otherErrors, otherDiff);

  c.terms = terms;
  c.lastDelta = step;
  lastAudioDelta = step;
  c.lastValue = value;
  if ((c.sampleCount & 31) == 0) {
    AdaptAudioRun(c);
    if constexpr (kShortForm) *old = OldWeightsOf(c);
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace tavo

#endif
