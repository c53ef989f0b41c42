#include "unpack/audio_step.h"
#include "unpack/unpack_state.h"

namespace tavo {

// Residual 0 gives the predicted byte itself; the step runs on copies.
std::uint8_t PredictAudioByte(const ChannelPredictor& p, std::int32_t lastAudioDelta) {
  ChannelPredictor next = p;
  return AudioByteStep(next, lastAudioDelta, 0);
}

std::uint8_t DecodeAudioByte(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                             std::int32_t residual) {
  return AudioByteStep(p, lastAudioDelta, residual);
}

std::uint8_t DecodeAudioByte(UnpackState& s, std::int32_t residual) {
  return AudioByteStep(s.channelPredictors[s.currentChannel], s.lastAudioDelta, residual);
}

}  // namespace tavo
