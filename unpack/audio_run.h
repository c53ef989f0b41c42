// The multimedia predictor in the form the fast loop runs it in: whole
// groups of steps (every channel once, from channel 0), with the same bytes
// and the same predictor state as AudioByteStep, and with the work between
// one byte and the next cut down to what the next byte waits for.
//  - Unfolded, the weighted sum is linear in the channel's own last four
//    steps and in the previous byte's step: the terms are s1, s1 - s2,
//    s2 - s3 and s3 - s4 (own steps 1..4 back), so the sum is
//    (w1 + w2) s1 + (w3 - w2) s2 + (w4 - w3) s3 - w4 s4 + w5 * previous step.
//    With one channel the previous step is s1 and the two factors add up.
//    Only the previous step's product waits on the byte before; the factors
//    are kept times 32, so that the step is the sum's second byte.
//  - The byte is the channel's last byte plus the step, modulo 256, so
//    lastValue is worked out again only when the run ends.
//  - The error totals change nothing until a channel's 32nd step, where the
//    smallest moves a weight. So the steps and scaled residuals of a stretch
//    of steps (up to that step) go to small arrays, and the totals are added
//    up at the stretch's end, eight steps at a time in 16-bit lanes. A
//    residual scaled by 8 is within -1024..1016, a term within -255..255, so
//    one |difference| is at most 1279 and a total, 32 of them at most, below
//    2^16: the lanes add modulo 2^16 and their sum is read back unsigned.
// x86-64 only (SSE2 is always there); elsewhere the loop keeps the plain step.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__)
#define TAVO_AUDIO_LANES 1

#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

#include "unpack/audio_step.h"
#include "unpack/unpack_state.h"

namespace tavo {

// Steps of a channel between two weight moves.
inline constexpr std::uint32_t kAudioBlock = 32;

// One channel's predictor between the runs of steps of a stretch.
struct AudioLane {
  std::int32_t weights[5];
  // Times 32: on the previous byte's step, and on the channel's own steps
  // 1..4 back (with one channel the one 1 back is the previous byte's).
  std::int32_t previousFactor;
  std::int32_t ownFactor[4];
  std::uint32_t sampleCount;
  std::uint32_t lastResidual;  // of the last step, when `stepped`
  bool stepped;
  std::uint8_t value;           // the channel's last byte
  // The error totals: the sum of each one's eight lanes, modulo 2^16 (the
  // true total is below that). Lane i gathers steps i, i + 8, ...; lane 0
  // starts with what the state held.
  __m128i errors[11];
};

// The channel's steps (steps[kAudioHistory + k] for step k of the current
// stretch, the five before it below) and its residuals times 8 as signed bytes.
inline constexpr int kAudioHistory = 8;
struct AudioLaneSteps {
  alignas(16) std::int16_t steps[kAudioHistory + kAudioBlock];
  alignas(16) std::int16_t scaled[kAudioBlock];
};

// The factors are kept times 32, so that the step is the sum's second byte
// (a sign-extending move, no shift).
inline void SetAudioFactors(AudioLane& l, bool oneChannel) {
  const std::int32_t* w = l.weights;
  l.previousFactor = 32 * (w[4] + (oneChannel ? w[0] + w[1] : 0));
  l.ownFactor[0] = 32 * (oneChannel ? 0 : w[0] + w[1]);
  l.ownFactor[1] = 32 * (w[2] - w[1]);
  l.ownFactor[2] = 32 * (w[3] - w[2]);
  l.ownFactor[3] = 32 * -w[3];
}

// The state's terms as the steps they were made of: lastDelta is s1, term1
// s2, term2 = s2 - s3, term3 = s3 - s4, term4 = s4 - s5.
inline void LoadAudioLane(const ChannelPredictor& p, AudioLane& l, AudioLaneSteps& h,
                          bool oneChannel) {
  l.weights[0] = p.weight1;
  l.weights[1] = p.weight2;
  l.weights[2] = p.weight3;
  l.weights[3] = p.weight4;
  l.weights[4] = p.weight5;
  SetAudioFactors(l, oneChannel);
  l.sampleCount = p.sampleCount;
  l.lastResidual = 0;
  l.stepped = false;
  l.value = static_cast<std::uint8_t>(p.lastValue);
  for (int i = 0; i < 11; ++i)
    l.errors[i] = _mm_cvtsi32_si128(static_cast<int>(p.errorSums[i] & 0xFFFF));
  for (auto& v : h.steps) v = 0;
  for (auto& v : h.scaled) v = 0;
  std::int16_t* s = h.steps + kAudioHistory;
  s[-1] = static_cast<std::int16_t>(p.lastDelta);
  s[-2] = static_cast<std::int16_t>(p.term1);
  s[-3] = static_cast<std::int16_t>(s[-2] - p.term2);
  s[-4] = static_cast<std::int16_t>(s[-3] - p.term3);
  s[-5] = static_cast<std::int16_t>(s[-4] - p.term4);
}

// The eleven totals, each below 2^16, in index order: lane i of lo is total
// i, lanes 0..2 of hi totals 8..10.
inline void SumAudioErrors(const __m128i* e, __m128i& lo, __m128i& hi) {
  auto fold16 = [](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
  };
  auto fold32 = [](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  };
  auto fold64 = [](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = fold32(fold16(e[0], e[1]), fold16(e[2], e[3]));
  const __m128i b = fold32(fold16(e[4], e[5]), fold16(e[6], e[7]));
  const __m128i c = fold32(fold16(e[8], e[9]), fold16(e[10], zero));
  lo = fold64(a, b);
  hi = fold64(c, zero);
}

inline void AudioTotals(const AudioLane& l, std::uint32_t* totals) {
  __m128i lo, hi;
  SumAudioErrors(l.errors, lo, hi);
  alignas(16) std::uint16_t t[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(t + 8), hi);
  for (int i = 0; i < 11; ++i) totals[i] = t[i];
}

inline void StoreAudioLane(const AudioLane& l, const AudioLaneSteps& h, ChannelPredictor& p) {
  p.weight1 = l.weights[0];
  p.weight2 = l.weights[1];
  p.weight3 = l.weights[2];
  p.weight4 = l.weights[3];
  p.weight5 = l.weights[4];
  const std::int16_t* s = h.steps + kAudioHistory;
  p.lastDelta = s[-1];
  p.term1 = s[-2];
  p.term2 = s[-2] - s[-3];
  p.term3 = s[-3] - s[-4];
  p.term4 = s[-4] - s[-5];
  AudioTotals(l, p.errorSums);
  p.sampleCount = l.sampleCount;
  // value = (prediction & 0xFF) - residual, with the prediction's low byte
  // the byte plus the residual.
  if (l.stepped) {
    const auto r = static_cast<std::int32_t>(l.lastResidual);
    p.lastValue = ((l.value + r) & 0xFF) - r;
  }
}

// Every 32 steps of a channel: the weight of the smallest total moves by
// one (ties to the lowest index) and the totals start again. Without
// branches: which total wins is as good as random. `e` holds the totals in
// the lanes' form.
inline void MoveAudioWeight(AudioLane& l, const __m128i* e, bool oneChannel) {
  __m128i lo, hi;
  SumAudioErrors(e, lo, hi);
  // The smallest, unsigned: compared as signed with the top bit flipped.
  // The unused lanes of hi hold 0, which the same XOR makes the largest.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const short top = static_cast<short>(0x8000);
  lo = _mm_xor_si128(lo, flip);
  hi = _mm_xor_si128(hi, _mm_set_epi16(0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, top, top, top));
  __m128i m = _mm_min_epi16(lo, hi);
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0);
  const auto mask = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, m), _mm_cmpeq_epi16(hi, m))));
  const int best = __builtin_ctz(mask);
  // Odd indices lower a weight (allowed from -16 down), even ones raise it;
  // index 0 moves none.
  for (int k = 0; k < 5; ++k) {
    const std::int32_t w = l.weights[k];
    l.weights[k] = w + ((best == 2 * k + 2) & (w < 16)) - ((best == 2 * k + 1) & (w >= -16));
  }
  SetAudioFactors(l, oneChannel);
}

// Whether the processor and the system allow 256-bit integer vectors
// (AVX2), with which the error totals take sixteen steps at a time.
inline bool AudioWideVectors() {
  static const bool wide = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0x6) != 0x6) return false;  // the system saves no 256-bit registers
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 5)) != 0;
  }();
  return wide;
}

alignas(32) inline constexpr std::int16_t kAudioKeep[32] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

// The error totals of the first `count` steps (1..32) of a stretch, in the
// lanes' form, into e[0..10]. `previous` holds the previous byte's step for
// each step; null for one channel, where that is the own step 1 back
// (totals 9 and 10 are then 1 and 2 over again). Eight steps at a time.
inline void AudioStretchErrors(const AudioLaneSteps& h, const std::int16_t* previous,
                               std::uint32_t count, __m128i* e) {
  auto load = [](const std::int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  const __m128i zero = _mm_setzero_si128();
  auto abs16 = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // In locals, so that they stay in registers over the whole stretch.
  __m128i e0 = zero, e1 = zero, e2 = zero, e3 = zero, e4 = zero, e5 = zero, e6 = zero,
          e7 = zero, e8 = zero, e9 = zero, e10 = zero;
  const std::int16_t* s = h.steps + kAudioHistory;
  for (std::uint32_t k = 0; k < count; k += 8) {
    __m128i d = load(h.scaled + k);
    __m128i s1 = load(s + k - 1);
    __m128i s2 = load(s + k - 2);
    __m128i s3 = load(s + k - 3);
    __m128i s4 = load(s + k - 4);
    __m128i p = previous != nullptr ? load(previous + k) : zero;
    if (count - k < 8) {
      // Steps past the stretch count as zero against zero terms.
      const __m128i keep = load(kAudioKeep + 16 - (count - k));
      d = _mm_and_si128(d, keep);
      s1 = _mm_and_si128(s1, keep);
      s2 = _mm_and_si128(s2, keep);
      s3 = _mm_and_si128(s3, keep);
      s4 = _mm_and_si128(s4, keep);
      p = _mm_and_si128(p, keep);
    }
    const __m128i t2 = _mm_sub_epi16(s1, s2);
    const __m128i t3 = _mm_sub_epi16(s2, s3);
    const __m128i t4 = _mm_sub_epi16(s3, s4);
    e0 = _mm_add_epi16(e0, abs16(d));
    e1 = _mm_add_epi16(e1, abs16(_mm_sub_epi16(d, s1)));
    e2 = _mm_add_epi16(e2, abs16(_mm_add_epi16(d, s1)));
    e3 = _mm_add_epi16(e3, abs16(_mm_sub_epi16(d, t2)));
    e4 = _mm_add_epi16(e4, abs16(_mm_add_epi16(d, t2)));
    e5 = _mm_add_epi16(e5, abs16(_mm_sub_epi16(d, t3)));
    e6 = _mm_add_epi16(e6, abs16(_mm_add_epi16(d, t3)));
    e7 = _mm_add_epi16(e7, abs16(_mm_sub_epi16(d, t4)));
    e8 = _mm_add_epi16(e8, abs16(_mm_add_epi16(d, t4)));
    if (previous != nullptr) {
      e9 = _mm_add_epi16(e9, abs16(_mm_sub_epi16(d, p)));
      e10 = _mm_add_epi16(e10, abs16(_mm_add_epi16(d, p)));
    }
  }
  if (previous == nullptr) e9 = e1, e10 = e2;
  e[0] = e0, e[1] = e1, e[2] = e2, e[3] = e3, e[4] = e4, e[5] = e5, e[6] = e6, e[7] = e7;
  e[8] = e8, e[9] = e9, e[10] = e10;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadWide(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The two halves added, for the lanes' form.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i Halves(__m256i v) {
  return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// AudioStretchErrors sixteen steps at a time, with AVX2.
[[gnu::target("avx2")]] inline void AudioStretchErrorsWide(const AudioLaneSteps& h,
                                                           const std::int16_t* previous,
                                                           std::uint32_t count, __m128i* e) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i e0 = zero, e1 = zero, e2 = zero, e3 = zero, e4 = zero, e5 = zero, e6 = zero,
          e7 = zero, e8 = zero, e9 = zero, e10 = zero;
  const std::int16_t* s = h.steps + kAudioHistory;
  for (std::uint32_t k = 0; k < count; k += 16) {
    __m256i d = LoadWide(h.scaled + k);
    __m256i s1 = LoadWide(s + k - 1);
    __m256i s2 = LoadWide(s + k - 2);
    __m256i s3 = LoadWide(s + k - 3);
    __m256i s4 = LoadWide(s + k - 4);
    __m256i p = previous != nullptr ? LoadWide(previous + k) : zero;
    if (count - k < 16) {
      const __m256i keep = LoadWide(kAudioKeep + 16 - (count - k));
      d = _mm256_and_si256(d, keep);
      s1 = _mm256_and_si256(s1, keep);
      s2 = _mm256_and_si256(s2, keep);
      s3 = _mm256_and_si256(s3, keep);
      s4 = _mm256_and_si256(s4, keep);
      p = _mm256_and_si256(p, keep);
    }
    const __m256i t2 = _mm256_sub_epi16(s1, s2);
    const __m256i t3 = _mm256_sub_epi16(s2, s3);
    const __m256i t4 = _mm256_sub_epi16(s3, s4);
    e0 = _mm256_add_epi16(e0, _mm256_abs_epi16(d));
    e1 = _mm256_add_epi16(e1, _mm256_abs_epi16(_mm256_sub_epi16(d, s1)));
    e2 = _mm256_add_epi16(e2, _mm256_abs_epi16(_mm256_add_epi16(d, s1)));
    e3 = _mm256_add_epi16(e3, _mm256_abs_epi16(_mm256_sub_epi16(d, t2)));
    e4 = _mm256_add_epi16(e4, _mm256_abs_epi16(_mm256_add_epi16(d, t2)));
    e5 = _mm256_add_epi16(e5, _mm256_abs_epi16(_mm256_sub_epi16(d, t3)));
    e6 = _mm256_add_epi16(e6, _mm256_abs_epi16(_mm256_add_epi16(d, t3)));
    e7 = _mm256_add_epi16(e7, _mm256_abs_epi16(_mm256_sub_epi16(d, t4)));
    e8 = _mm256_add_epi16(e8, _mm256_abs_epi16(_mm256_add_epi16(d, t4)));
    if (previous != nullptr) {
      e9 = _mm256_add_epi16(e9, _mm256_abs_epi16(_mm256_sub_epi16(d, p)));
      e10 = _mm256_add_epi16(e10, _mm256_abs_epi16(_mm256_add_epi16(d, p)));
    }
  }
  if (previous == nullptr) e9 = e1, e10 = e2;
  e[0] = Halves(e0), e[1] = Halves(e1), e[2] = Halves(e2), e[3] = Halves(e3);
  e[4] = Halves(e4), e[5] = Halves(e5), e[6] = Halves(e6), e[7] = Halves(e7);
  e[8] = Halves(e8), e[9] = Halves(e9), e[10] = Halves(e10);
}

// Adds the first `count` steps (1..32) of a stretch to the lane's totals and,
// when `move` is set (the stretch ends on a 32nd step), moves a weight and
// starts the totals again (`previous` as for AudioStretchErrors).
[[gnu::noinline]] inline void EndAudioStretch(AudioLane& l, const AudioLaneSteps& h,
                                              const std::int16_t* previous, std::uint32_t count,
                                              bool move, bool oneChannel) {
  __m128i e[11];
  if (AudioWideVectors()) AudioStretchErrorsWide(h, previous, count, e);
  else AudioStretchErrors(h, previous, count, e);
  __m128i* carried = l.errors;
  for (int i = 0; i < 11; ++i) e[i] = _mm_add_epi16(e[i], carried[i]);
  const __m128i zero = _mm_setzero_si128();
  if (move) {
    MoveAudioWeight(l, e, oneChannel);
    // Stores written out: as a loop the compiler may make a string
    // instruction of them, which takes long to start for so few bytes.
    carried[0] = zero, carried[1] = zero, carried[2] = zero, carried[3] = zero;
    carried[4] = zero, carried[5] = zero, carried[6] = zero, carried[7] = zero;
    carried[8] = zero, carried[9] = zero, carried[10] = zero;
  } else {
    carried[0] = e[0], carried[1] = e[1], carried[2] = e[2], carried[3] = e[3];
    carried[4] = e[4], carried[5] = e[5], carried[6] = e[6], carried[7] = e[7];
    carried[8] = e[8], carried[9] = e[9], carried[10] = e[10];
  }
}

// After a stretch of `count` steps: the five last steps move down to the
// history below the next stretch.
inline void ShiftAudioSteps(AudioLaneSteps& h, std::uint32_t count) {
  std::int16_t* s = h.steps + kAudioHistory;
  for (int i = -5; i < 0; ++i) s[i] = s[static_cast<int>(count) + i];
}

}  // namespace tavo

#endif
