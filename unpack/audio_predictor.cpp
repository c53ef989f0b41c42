#include <cstdlib>

#include "unpack/unpack_state.h"

namespace tavo {
namespace {

std::int32_t AsSigned8(std::int32_t v) { return static_cast<std::int8_t>(v & 0xFF); }

// Arithmetic shift right by 3 that rounds toward minus infinity for any sum.
std::int32_t FloorDiv8(std::int32_t sum) { return sum >= 0 ? sum / 8 : -((-sum + 7) / 8); }

std::int32_t PredictionSum(const ChannelPredictor& p, std::int32_t lastAudioDelta) {
  return 8 * p.lastValue + p.weight1 * p.term1 + p.weight2 * p.term2 + p.weight3 * p.term3 +
         p.weight4 * p.term4 + p.weight5 * lastAudioDelta;
}

}  // namespace

std::uint8_t PredictAudioByte(const ChannelPredictor& p, std::int32_t lastAudioDelta) {
  ChannelPredictor next = p;
  next.term4 = p.term3;
  next.term3 = p.term2;
  next.term2 = p.lastDelta - p.term1;
  next.term1 = p.lastDelta;
  return static_cast<std::uint8_t>(FloorDiv8(PredictionSum(next, lastAudioDelta)) & 0xFF);
}

std::uint8_t DecodeAudioByte(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                             std::int32_t residual) {
  p.sampleCount += 1;

  p.term4 = p.term3;
  p.term3 = p.term2;
  p.term2 = p.lastDelta - p.term1;
  p.term1 = p.lastDelta;

  const std::int32_t predicted = FloorDiv8(PredictionSum(p, lastAudioDelta)) & 0xFF;
  const std::int32_t value = predicted - residual;

  const std::int32_t d = 8 * AsSigned8(residual);
  const std::int32_t terms[4] = {p.term1, p.term2, p.term3, p.term4};
  p.errorSums[0] += static_cast<std::uint32_t>(std::abs(d));
  for (int k = 0; k < 4; ++k) {
    p.errorSums[1 + 2 * k] += static_cast<std::uint32_t>(std::abs(d - terms[k]));
    p.errorSums[2 + 2 * k] += static_cast<std::uint32_t>(std::abs(d + terms[k]));
  }
  p.errorSums[9] += static_cast<std::uint32_t>(std::abs(d - lastAudioDelta));
  p.errorSums[10] += static_cast<std::uint32_t>(std::abs(d + lastAudioDelta));

  const std::int32_t step = AsSigned8((value & 0xFF) - (p.lastValue & 0xFF));
  p.lastDelta = step;
  lastAudioDelta = step;
  p.lastValue = value;

  if (p.sampleCount % 32 == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
      if (p.errorSums[i] < p.errorSums[best]) best = i;
    }
    for (auto& sum : p.errorSums) sum = 0;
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

std::uint8_t DecodeAudioByte(UnpackState& s, std::int32_t residual) {
  return DecodeAudioByte(s.channelPredictors[s.currentChannel], s.lastAudioDelta, residual);
}

}  // namespace tavo
