// The multimedia predictor's byte step in its plain form, inline so that the
// decoding loop can keep it in its own code; DecodeAudioByte and
// PredictAudioByte (audio_predictor.cpp) wrap it, and audio_run.h has the
// same steps in lanes.
#pragma once

#include <cstdint>

#include "unpack/unpack_state.h"

namespace tavo {

inline std::uint32_t AbsDiff(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -v : v);
}

// Every 32 bytes of a channel: the index of the smallest error total, ties to
// the lowest index. Each total carries its index in the low bits of a 64-bit
// key, so a plain minimum settles ties too and compiles to conditional moves
// instead of ten hard-to-predict branches.
inline int SmallestErrorIndex(const std::uint32_t* e) {
  std::uint64_t k[11];
  for (int i = 0; i < 11; ++i) k[i] = static_cast<std::uint64_t>(e[i]) << 4 | i;
  auto lower = [](std::uint64_t a, std::uint64_t b) { return b < a ? b : a; };
  const std::uint64_t a = lower(lower(k[0], k[1]), lower(k[2], k[3]));
  const std::uint64_t b = lower(lower(k[4], k[5]), lower(k[6], k[7]));
  const std::uint64_t c = lower(lower(k[8], k[9]), k[10]);
  return static_cast<int>(lower(lower(a, b), c) & 15);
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
  const std::int32_t weighted =
      p.weight1 * t1 + p.weight2 * t2 + p.weight3 * t3 + p.weight4 * t4 + p.weight5 * delta;
  const std::int32_t sum = 8 * p.lastValue + weighted;
  // An arithmetic shift: division by 8 rounded toward minus infinity.
  const std::int32_t value = ((sum >> 3) & 0xFF) - residual;
  // The step is value minus the old lastValue in 8 bits, that is bits 3..10 of
  // sum - 8 * (residual + lastValue), in which lastValue cancels. Taking it
  // from the weighted terms directly keeps the byte-to-byte dependency (this
  // step is the next byte's delta) down to a multiply, an add and a shift.
  // Unsigned, so that the wrap is defined; only bits 3..10 are kept.
  const std::uint32_t stepBits = (static_cast<std::uint32_t>(weighted) -
                                  (static_cast<std::uint32_t>(residual) << 3)) >> 3;
  const std::int32_t step = static_cast<std::int8_t>(stepBits & 0xFF);

  const std::int32_t d = 8 * static_cast<std::int8_t>(residual & 0xFF);
  std::uint32_t* e = p.errorSums;
  e[0] += AbsDiff(d);
  e[1] += AbsDiff(d - t1);
  e[2] += AbsDiff(d + t1);
  e[3] += AbsDiff(d - t2);
  e[4] += AbsDiff(d + t2);
  e[5] += AbsDiff(d - t3);
  e[6] += AbsDiff(d + t3);
  e[7] += AbsDiff(d - t4);
  e[8] += AbsDiff(d + t4);
  e[9] += AbsDiff(d - delta);
  e[10] += AbsDiff(d + delta);

  p.lastDelta = step;
  lastAudioDelta = step;
  p.lastValue = value;

  if ((p.sampleCount & 31) == 0) {
    const int best = SmallestErrorIndex(e);
    for (int i = 0; i < 11; ++i) e[i] = 0;
    if (best != 0) {
      // Odd indices lower a weight (allowed from -16 down), even ones raise it.
      std::int32_t* weights[5] = {&p.weight1, &p.weight2, &p.weight3, &p.weight4, &p.weight5};
      std::int32_t& w = *weights[(best - 1) >> 1];
      const std::int32_t old = w;
      w = (best & 1) != 0 ? old - (old >= -16 ? 1 : 0) : old + (old < 16 ? 1 : 0);
    }
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace tavo
