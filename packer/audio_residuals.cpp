#include "packer/audio_residuals.h"

#include <algorithm>

#include "unpack/audio_step.h"

namespace tavo::packer {
namespace {

// Bytes taken at once: their steps are kept on the stack.
constexpr std::size_t kRunBytes = 4096;
// Samples of a channel between two changes of its weights.
constexpr int kWindow = 32;

// The weight the smallest error total points at moves one step: odd indices
// lower a weight (allowed from -16 down), even ones raise it.
void AdaptWeights(std::int32_t* w, std::uint32_t* e) {
  const int best = SmallestErrorIndex(e);
  std::fill(e, e + 11, 0u);
  if (best == 0) return;
  std::int32_t& weight = w[(best - 1) >> 1];
  weight = (best & 1) != 0 ? weight - (weight >= -16 ? 1 : 0) : weight + (weight < 16 ? 1 : 0);
}

// One lane: the samples of one channel at data[first], data[first + stride],
// ... below n. steps[i] is byte i's step; delta0 the step before byte 0.
void EncodeLane(ChannelPredictor& p, const std::uint8_t* data, const std::int8_t* steps, std::int32_t delta0,
                std::size_t first, std::size_t stride, std::size_t n, std::uint8_t* residuals) {
  std::int32_t w[5] = {p.weight1, p.weight2, p.weight3, p.weight4, p.weight5};
  std::uint32_t e[11];
  std::copy(p.errorSums, p.errorSums + 11, e);
  // The terms the next sample's prediction weighs.
  std::int32_t t1 = p.lastDelta, t2 = p.lastDelta - p.term1, t3 = p.term2, t4 = p.term3;
  std::int32_t lastTerms[4] = {p.term1, p.term2, p.term3, p.term4};
  std::int32_t lastValue = p.lastValue;
  std::uint32_t count = p.sampleCount;
  std::size_t i = first;
  while (i < n) {
    std::int32_t T1[kWindow], T2[kWindow], T3[kWindow], T4[kWindow], D[kWindow], base[kWindow], byte[kWindow];
    const int room = kWindow - static_cast<int>(count % kWindow);
    int k = 0;
    const std::size_t from = i;
    for (; k < room && i < n; ++k, i += stride) {
      T1[k] = t1;
      T2[k] = t2;
      T3[k] = t3;
      T4[k] = t4;
      D[k] = i == 0 ? delta0 : steps[i - 1];
      // Only the last value's low byte counts, and that is the byte itself.
      base[k] = i >= stride ? data[i - stride] : lastValue;
      byte[k] = data[i];
      const std::int32_t s = steps[i];
      t4 = t3;
      t3 = t2;
      t2 = s - t1;
      t1 = s;
    }
    // Weights fixed: no sample here waits on another.
    std::uint32_t e0 = 0, e1 = 0, e2 = 0, e3 = 0, e4 = 0, e5 = 0, e6 = 0, e7 = 0, e8 = 0, e9 = 0, e10 = 0;
    std::int32_t r[kWindow], value[kWindow];
    for (int q = 0; q < k; ++q) {
      const std::int32_t weighted = w[0] * T1[q] + w[1] * T2[q] + w[2] * T3[q] + w[3] * T4[q] + w[4] * D[q];
      // (8 * base + weighted) >> 3, as the decoder takes it, in 8 bits.
      const std::int32_t predicted = (base[q] + (weighted >> 3)) & 0xFF;
      const std::int32_t residual = (predicted - byte[q]) & 0xFF;
      r[q] = residual;
      value[q] = predicted - residual;
      const std::int32_t d = 8 * static_cast<std::int8_t>(residual);
      e0 += AbsDiff(d);
      e1 += AbsDiff(d - T1[q]);
      e2 += AbsDiff(d + T1[q]);
      e3 += AbsDiff(d - T2[q]);
      e4 += AbsDiff(d + T2[q]);
      e5 += AbsDiff(d - T3[q]);
      e6 += AbsDiff(d + T3[q]);
      e7 += AbsDiff(d - T4[q]);
      e8 += AbsDiff(d + T4[q]);
      e9 += AbsDiff(d - D[q]);
      e10 += AbsDiff(d + D[q]);
    }
    e[0] += e0, e[1] += e1, e[2] += e2, e[3] += e3, e[4] += e4, e[5] += e5;
    e[6] += e6, e[7] += e7, e[8] += e8, e[9] += e9, e[10] += e10;
    for (int q = 0; q < k; ++q) residuals[from + q * stride] = static_cast<std::uint8_t>(r[q]);
    const int last = k - 1;
    lastValue = value[last];
    lastTerms[0] = T1[last];
    lastTerms[1] = T2[last];
    lastTerms[2] = T3[last];
    lastTerms[3] = T4[last];
    count += static_cast<std::uint32_t>(k);
    if (count % kWindow == 0) AdaptWeights(w, e);
  }
  p.weight1 = w[0], p.weight2 = w[1], p.weight3 = w[2], p.weight4 = w[3], p.weight5 = w[4];
  p.term1 = lastTerms[0], p.term2 = lastTerms[1], p.term3 = lastTerms[2], p.term4 = lastTerms[3];
  p.lastDelta = t1;
  std::copy(e, e + 11, p.errorSums);
  p.sampleCount = count;
  p.lastValue = lastValue;
}

}  // namespace

void EncodeAudioRun(ChannelPredictor* predictors, int channels, std::uint32_t& channel,
                    std::int32_t& lastAudioDelta, const std::uint8_t* data, std::size_t n,
                    std::uint8_t* residuals) {
  const std::size_t stride = static_cast<std::size_t>(channels);
  while (n > 0) {
    const std::size_t run = std::min(n, kRunBytes);
    std::int8_t steps[kRunBytes];
    // A byte's step: from the channel's stored value for its first byte
    // here, from the byte a frame back for the rest.
    const std::size_t lanes = std::min(stride, run);
    for (std::size_t i = 0; i < lanes; ++i)
      steps[i] = static_cast<std::int8_t>(
          static_cast<std::uint8_t>(data[i] - predictors[(channel + i) % stride].lastValue));
    for (std::size_t i = lanes; i < run; ++i)
      steps[i] = static_cast<std::int8_t>(static_cast<std::uint8_t>(data[i] - data[i - stride]));
    for (std::size_t lane = 0; lane < lanes; ++lane)
      EncodeLane(predictors[(channel + lane) % stride], data, steps, lastAudioDelta, lane, stride, run,
                 residuals);
    lastAudioDelta = steps[run - 1];
    channel = static_cast<std::uint32_t>((channel + run) % stride);
    data += run;
    residuals += run;
    n -= run;
  }
}

}  // namespace tavo::packer
