// The multimedia predictor in the form the decoding loop runs it in: whole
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
//    smallest moves a weight. So the steps and residuals of a stretch of
//    steps (up to that step) go to small arrays, every channel's in output
//    order, and the totals of all channels are added up at the stretch's end,
//    eight or sixteen steps at a time in 16-bit lanes: a channel's own steps
//    1..4 back lie N, 2N, 3N and 4N entries back, the previous byte's step
//    one entry back, and lane l of every vector holds channel l mod N. A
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

// One channel's predictor between the stretches of a run.
struct AudioLane {
  std::int32_t weights[5];
  // Times 32: on the previous byte's step, and on the channel's own steps
  // 1..4 back (with one channel the one 1 back is the previous byte's).
  std::int32_t previousFactor;
  std::int32_t ownFactor[4];
  std::uint32_t sampleCount;
  std::uint32_t lastResidual;  // of the last step, when `stepped`
  bool stepped;
  std::uint8_t value;  // the channel's last byte
  // The error totals of the block so far: 0..7 in the lanes of `low`, 8..10
  // in lanes 0..2 of `high`, whose other lanes hold 0.
  __m128i low, high;
};

// The steps and residuals of a stretch of up to 32 steps of each of up to
// four channels, in output order: steps[kAudioHistory + i] is step i (of
// channel i mod N), the 20 steps before the stretch (five of each channel)
// below it.
inline constexpr int kAudioHistory = 20;
inline constexpr std::uint32_t kAudioStretchMost = 4 * kAudioBlock;
struct AudioStretch {
  alignas(32) std::int8_t steps[kAudioHistory + kAudioStretchMost];
  alignas(32) std::int8_t residuals[kAudioStretchMost];
};

// Where, counted back from the stretch's start, channel c's own step m back
// (1..5) lies when the next step is channel `phase`'s.
inline int AudioStepBack(std::uint32_t channels, std::uint32_t phase, std::uint32_t c, int m) {
  const std::uint32_t latest = (phase + 2 * channels - 1 - c) % channels;
  return static_cast<int>(latest + static_cast<std::uint32_t>(m - 1) * channels) + 1;
}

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

// The channels' states in lane form, the next step being channel 0's. The
// state's terms are the steps they were made of: lastDelta is s1, term1 s2,
// term2 = s2 - s3, term3 = s3 - s4, term4 = s4 - s5.
inline void LoadAudioLanes(const ChannelPredictor* pred, std::uint32_t channels, AudioLane* lane,
                           AudioStretch& stretch) {
  for (auto& v : stretch.steps) v = 0;
  for (auto& v : stretch.residuals) v = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const ChannelPredictor& p = pred[c];
    AudioLane& l = lane[c];
    l.weights[0] = p.weight1;
    l.weights[1] = p.weight2;
    l.weights[2] = p.weight3;
    l.weights[3] = p.weight4;
    l.weights[4] = p.weight5;
    SetAudioFactors(l, channels == 1);
    l.sampleCount = p.sampleCount;
    l.lastResidual = 0;
    l.stepped = false;
    l.value = static_cast<std::uint8_t>(p.lastValue);
    auto total = [&](int i) { return static_cast<short>(p.errorSums[i] & 0xFFFF); };
    l.low = _mm_set_epi16(total(7), total(6), total(5), total(4), total(3), total(2), total(1),
                          total(0));
    l.high = _mm_set_epi16(0, 0, 0, 0, 0, total(10), total(9), total(8));
    const std::int32_t s1 = p.lastDelta, s2 = p.term1, s3 = s2 - p.term2, s4 = s3 - p.term3,
                       s5 = s4 - p.term4;
    const std::int32_t back[5] = {s1, s2, s3, s4, s5};
    for (int m = 1; m <= 5; ++m) {
      stretch.steps[kAudioHistory - AudioStepBack(channels, 0, c, m)] =
          static_cast<std::int8_t>(back[m - 1]);
    }
  }
}

// The lanes back in the channels' states, the next step being channel
// `phase`'s. Out of line: every channel count's loop ends through it, and
// the stub keeps its size.
[[gnu::noinline]] inline void StoreAudioLanes(const AudioLane* lane, const AudioStretch& stretch,
                                              std::uint32_t channels, std::uint32_t phase,
                                              ChannelPredictor* pred) {
  for (std::uint32_t c = 0; c < channels; ++c) {
    const AudioLane& l = lane[c];
    ChannelPredictor& p = pred[c];
    p.weight1 = l.weights[0];
    p.weight2 = l.weights[1];
    p.weight3 = l.weights[2];
    p.weight4 = l.weights[3];
    p.weight5 = l.weights[4];
    std::int32_t s[6];
    for (int m = 1; m <= 5; ++m)
      s[m] = stretch.steps[kAudioHistory - AudioStepBack(channels, phase, c, m)];
    p.lastDelta = s[1];
    p.term1 = s[2];
    p.term2 = s[2] - s[3];
    p.term3 = s[3] - s[4];
    p.term4 = s[4] - s[5];
    alignas(16) std::uint16_t t[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), l.low);
    _mm_store_si128(reinterpret_cast<__m128i*>(t + 8), l.high);
    for (int i = 0; i < 11; ++i) p.errorSums[i] = t[i];
    p.sampleCount = l.sampleCount;
    // value = (prediction & 0xFF) - residual, with the prediction's low byte
    // the byte plus the residual.
    if (l.stepped) {
      const auto r = static_cast<std::int32_t>(l.lastResidual);
      p.lastValue = ((l.value + r) & 0xFF) - r;
    }
  }
}

// From eleven vectors of error sums, lane l of channel l mod N (N = 1, 2 or
// 4), each channel's totals in the lanes' form (AudioLane::low, ::high).
inline void SplitAudioTotals(const __m128i* e, std::uint32_t channels, __m128i* low,
                             __m128i* high) {
  // Lanes l and l + 4 hold the same channel; after that, 32-bit unit u
  // holds the pair of totals of channel u mod N.
  auto fold16 = [](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b));
  };
  auto fold32 = [](__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i v0 = fold16(e[0], e[1]), v1 = fold16(e[2], e[3]), v2 = fold16(e[4], e[5]),
                v3 = fold16(e[6], e[7]), v4 = fold16(e[8], e[9]), v5 = fold16(e[10], zero);
  if (channels == 4) {
    // Unit c of v_q: channel c's totals 2q and 2q + 1; gathered by channel.
    const __m128i a = _mm_unpacklo_epi32(v0, v1), b = _mm_unpacklo_epi32(v2, v3);
    const __m128i c = _mm_unpackhi_epi32(v0, v1), d = _mm_unpackhi_epi32(v2, v3);
    const __m128i f = _mm_unpacklo_epi32(v4, v5), g = _mm_unpackhi_epi32(v4, v5);
    low[0] = _mm_unpacklo_epi64(a, b), low[1] = _mm_unpackhi_epi64(a, b);
    low[2] = _mm_unpacklo_epi64(c, d), low[3] = _mm_unpackhi_epi64(c, d);
    high[0] = _mm_unpacklo_epi64(f, zero), high[1] = _mm_unpackhi_epi64(f, zero);
    high[2] = _mm_unpacklo_epi64(g, zero), high[3] = _mm_unpackhi_epi64(g, zero);
    return;
  }
  // Units u and u + 2 hold the same channel: each half of w_r holds totals
  // 4r..4r + 3, of channel 0 in the low half and of channel 1 (or 0) in the
  // high one.
  const __m128i w0 = fold32(v0, v1), w1 = fold32(v2, v3), w2 = fold32(v4, v5);
  if (channels == 2) {
    low[0] = _mm_unpacklo_epi64(w0, w1), low[1] = _mm_unpackhi_epi64(w0, w1);
    high[0] = _mm_unpacklo_epi64(w2, zero), high[1] = _mm_unpackhi_epi64(w2, zero);
    return;
  }
  low[0] = _mm_add_epi16(_mm_unpacklo_epi64(w0, w1), _mm_unpackhi_epi64(w0, w1));
  high[0] = _mm_add_epi16(_mm_unpacklo_epi64(w2, zero), _mm_unpackhi_epi64(w2, zero));
}

// Every 32 steps of a channel: the weight of the smallest total moves by
// one (ties to the lowest index) and the totals start again. Without
// branches: which total wins is as good as random.
inline void MoveAudioWeight(AudioLane& l, __m128i low, __m128i high, bool oneChannel) {
  // The smallest, unsigned: compared as signed with the top bit flipped.
  // The unused lanes of high hold 0, which the same XOR makes the largest.
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const short top = static_cast<short>(0x8000);
  low = _mm_xor_si128(low, flip);
  high = _mm_xor_si128(high, _mm_set_epi16(0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, top, top, top));
  __m128i m = _mm_min_epi16(low, high);
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0);
  const auto mask = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(low, m), _mm_cmpeq_epi16(high, m))));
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

// The error sums of the first `count` steps (1..128) of a stretch of N
// channels, lane l of channel l mod N, into e[0..10]. Eight steps at a time.
inline void AudioStretchErrors(const AudioStretch& st, std::uint32_t channels,
                               std::uint32_t count, __m128i* e) {
  const __m128i zero = _mm_setzero_si128();
  // Eight signed bytes, each put in the high half of its lane and shifted
  // down arithmetically by `shift`: times 2^(8 - shift).
  auto widen = [zero](const std::int8_t* p, int shift) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_sra_epi16(_mm_unpacklo_epi8(zero, bytes), _mm_cvtsi32_si128(shift));
  };
  auto abs16 = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // In locals, so that they stay in registers over the whole stretch.
  __m128i e0 = zero, e1 = zero, e2 = zero, e3 = zero, e4 = zero, e5 = zero, e6 = zero,
          e7 = zero, e8 = zero, e9 = zero, e10 = zero;
  const std::int8_t* s = st.steps + kAudioHistory;
  const std::ptrdiff_t n = channels;
  for (std::uint32_t k = 0; k < count; k += 8) {
    __m128i d = widen(st.residuals + k, 5);  // times 8
    __m128i s1 = widen(s + k - n, 8);
    __m128i s2 = widen(s + k - 2 * n, 8);
    __m128i s3 = widen(s + k - 3 * n, 8);
    __m128i s4 = widen(s + k - 4 * n, 8);
    __m128i p = widen(s + k - 1, 8);
    if (count - k < 8) {
      // Steps past the stretch count as zero against zero terms.
      const __m128i keep =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kAudioKeep + 16 - (count - k)));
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
    e9 = _mm_add_epi16(e9, abs16(_mm_sub_epi16(d, p)));
    e10 = _mm_add_epi16(e10, abs16(_mm_add_epi16(d, p)));
  }
  e[0] = e0, e[1] = e1, e[2] = e2, e[3] = e3, e[4] = e4, e[5] = e5, e[6] = e6, e[7] = e7;
  e[8] = e8, e[9] = e9, e[10] = e10;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i LoadWide(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen signed bytes in 16-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WidenWide(const std::int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The two halves added: lanes l and l + 8 hold the same channel.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i Halves(__m256i v) {
  return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// AudioStretchErrors sixteen steps at a time, with AVX2.
[[gnu::target("avx2")]] inline void AudioStretchErrorsWide(const AudioStretch& st,
                                                           std::uint32_t channels,
                                                           std::uint32_t count, __m128i* e) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i e0 = zero, e1 = zero, e2 = zero, e3 = zero, e4 = zero, e5 = zero, e6 = zero,
          e7 = zero, e8 = zero, e9 = zero, e10 = zero;
  const std::int8_t* s = st.steps + kAudioHistory;
  const std::ptrdiff_t n = channels;
  for (std::uint32_t k = 0; k < count; k += 16) {
    __m256i d = _mm256_slli_epi16(WidenWide(st.residuals + k), 3);
    __m256i s1 = WidenWide(s + k - n);
    __m256i s2 = WidenWide(s + k - 2 * n);
    __m256i s3 = WidenWide(s + k - 3 * n);
    __m256i s4 = WidenWide(s + k - 4 * n);
    __m256i p = WidenWide(s + k - 1);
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
    e9 = _mm256_add_epi16(e9, _mm256_abs_epi16(_mm256_sub_epi16(d, p)));
    e10 = _mm256_add_epi16(e10, _mm256_abs_epi16(_mm256_add_epi16(d, p)));
  }
  e[0] = Halves(e0), e[1] = Halves(e1), e[2] = Halves(e2), e[3] = Halves(e3);
  e[4] = Halves(e4), e[5] = Halves(e5), e[6] = Halves(e6), e[7] = Halves(e7);
  e[8] = Halves(e8), e[9] = Halves(e9), e[10] = Halves(e10);
}

// After a stretch of `count` steps (the first one channel 0's): each
// channel's steps go to its totals, and a channel whose block is complete
// moves a weight and starts its totals again; the last 20 steps become the
// history below the next stretch. True when a weight moved.
[[gnu::noinline]] inline bool EndAudioStretch(AudioLane* lane, AudioStretch& st,
                                              std::uint32_t channels, std::uint32_t count) {
  if (count == 0) return false;
  __m128i e[11];
  if (AudioWideVectors()) AudioStretchErrorsWide(st, channels, count, e);
  else AudioStretchErrors(st, channels, count, e);
  __m128i low[4], high[4];
  SplitAudioTotals(e, channels, low, high);
  bool moved = false;
  const bool one = channels == 1;
  const __m128i zero = _mm_setzero_si128();
  // N is a power of two: shifts, not divisions.
  const int shift = __builtin_ctz(channels);
  for (std::uint32_t c = 0; c < channels && c < count; ++c) {
    AudioLane& l = lane[c];
    // Steps c, c + N, ...: count / N of them, one more for the first
    // count mod N channels.
    const std::uint32_t taken = ((count - 1 - c) >> shift) + 1;
    l.lastResidual = static_cast<std::uint8_t>(st.residuals[c + ((taken - 1) << shift)]);
    l.stepped = true;
    l.sampleCount += taken;
    const __m128i lo = _mm_add_epi16(l.low, low[c]);
    const __m128i hi = _mm_add_epi16(l.high, high[c]);
    if (l.sampleCount % kAudioBlock == 0) {
      MoveAudioWeight(l, lo, hi, one);
      l.low = zero, l.high = zero;
      moved = true;
    } else {
      l.low = lo, l.high = hi;
    }
  }
  // The last 20 steps move down (loaded before any is stored: the ranges
  // overlap when the stretch is short).
  std::int8_t last[kAudioHistory];
  __builtin_memcpy(last, st.steps + count, sizeof last);
  __builtin_memcpy(st.steps, last, sizeof last);
  return moved;
}

}  // namespace tavo

#endif
