#include "unpack/audio_step.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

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
  return AudioByteStep(p, lastAudioDelta, residual);
}

std::uint8_t DecodeAudioByte(UnpackState& s, std::int32_t residual) {
  return DecodeAudioByte(s.channelPredictors[s.currentChannel], s.lastAudioDelta, residual);
}

}  // namespace tavo
