// The multimedia predictor's byte step, inline so that the decoding loops can
// keep it in their own code; DecodeAudioByte (audio_predictor.cpp) wraps it.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unpack/unpack_state.h"

namespace tavo {

inline std::uint32_t AbsDiff(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -v : v);
}

inline std::uint8_t AudioByteStep(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                                  std::int32_t residual) {
  p.sampleCount += 1;

  const std::int32_t t1 = p.lastDelta;
  const std::int32_t t2 = p.lastDelta - p.term1;
  const std::int32_t t3 = p.term2;
  const std::int32_t t4 = p.term3;
  p.term1 = t1;
  p.term2 = t2;
  p.term3 = t3;
  p.term4 = t4;

  const std::int32_t delta = lastAudioDelta;
  const std::int32_t sum = 8 * p.lastValue + p.weight1 * t1 + p.weight2 * t2 + p.weight3 * t3 +
                           p.weight4 * t4 + p.weight5 * delta;
  // An arithmetic shift: division by 8 rounded toward minus infinity.
  const std::int32_t value = ((sum >> 3) & 0xFF) - residual;

  const std::int32_t d = 8 * static_cast<std::int8_t>(residual & 0xFF);
  std::uint32_t* e = p.errorSums;
#if defined(__SSE2__)
  // The first eight sums four at a time: |d - v| as (x ^ sign) - sign.
  {
    const __m128i dv = _mm_set1_epi32(d);
    __m128i lo = _mm_sub_epi32(dv, _mm_set_epi32(t2, -t1, t1, 0));
    __m128i hi = _mm_sub_epi32(dv, _mm_set_epi32(t4, -t3, t3, -t2));
    const __m128i loSign = _mm_srai_epi32(lo, 31);
    const __m128i hiSign = _mm_srai_epi32(hi, 31);
    lo = _mm_sub_epi32(_mm_xor_si128(lo, loSign), loSign);
    hi = _mm_sub_epi32(_mm_xor_si128(hi, hiSign), hiSign);
    auto* e0 = reinterpret_cast<__m128i*>(e);
    auto* e4 = reinterpret_cast<__m128i*>(e + 4);
    _mm_storeu_si128(e0, _mm_add_epi32(_mm_loadu_si128(e0), lo));
    _mm_storeu_si128(e4, _mm_add_epi32(_mm_loadu_si128(e4), hi));
  }
#else
  e[0] += AbsDiff(d);
  e[1] += AbsDiff(d - t1);
  e[2] += AbsDiff(d + t1);
  e[3] += AbsDiff(d - t2);
  e[4] += AbsDiff(d + t2);
  e[5] += AbsDiff(d - t3);
  e[6] += AbsDiff(d + t3);
  e[7] += AbsDiff(d - t4);
#endif
  e[8] += AbsDiff(d + t4);
  e[9] += AbsDiff(d - delta);
  e[10] += AbsDiff(d + delta);

  const std::int32_t step = static_cast<std::int8_t>((value - p.lastValue) & 0xFF);
  p.lastDelta = step;
  lastAudioDelta = step;
  p.lastValue = value;

  if ((p.sampleCount & 31) == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
      if (e[i] < e[best]) best = i;
    }
    for (int i = 0; i < 11; ++i) e[i] = 0;
    if (best != 0) {
      // Odd indices lower a weight (allowed from -16 down), even ones raise it.
      std::int32_t* weights[5] = {&p.weight1, &p.weight2, &p.weight3, &p.weight4, &p.weight5};
      std::int32_t& w = *weights[(best - 1) / 2];
      if (best % 2 == 1) {
        if (w >= -16) w -= 1;
      } else {
        if (w < 16) w += 1;
      }
    }
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace tavo
