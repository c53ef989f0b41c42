// Multimedia blocks: each byte coded as the residual of the decoder's
// predictor, with a prefix code per interleaved channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packer/block_writer.h"
#include "packer/compress.h"
#include "unpack/audio_step.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {

// The residual that makes the decoder's predictor give `byte`, with the
// predictor stepped past it. The prediction (the residual-0 result) depends
// only on the state before the step, so it is read off that state here and
// the byte costs one step rather than a trial step on a copy and a real one.
// The coder takes whole runs with EncodeAudioRun (audio_residuals.h), which
// must give what this gives byte by byte.
inline std::uint8_t EncodeAudioByte(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                                    std::uint8_t byte) {
  const std::int32_t t1 = p.lastDelta;
  const std::int32_t t2 = p.lastDelta - p.term1;
  const std::int32_t weighted = p.weight1 * t1 + p.weight2 * t2 + p.weight3 * p.term2 +
                                p.weight4 * p.term3 + p.weight5 * lastAudioDelta;
  const std::uint8_t predicted = static_cast<std::uint8_t>((8 * p.lastValue + weighted) >> 3);
  const std::uint8_t residual = static_cast<std::uint8_t>(predicted - byte);
  AudioByteStep(p, lastAudioDelta, residual);
  return residual;
}

class AudioCoder {
 public:
  explicit AudioCoder(PackedStream& stream) : stream_(stream) {}

  // Codes data[range.begin..range.end) of an input of inputSize bytes;
  // report is told the input position after each block.
  template <typename Report>
  void Code(const std::uint8_t* data, std::size_t inputSize, const AudioRange& range,
            Report&& report) {
    StartRange(range.channels);
    for (std::size_t pos = range.begin; pos < range.end;) {
      pos = CodeBlock(data, inputSize, pos, range);
      report(pos);
    }
  }

 private:
  void StartRange(int channels);
  // Codes one block from pos; returns where it ends.
  std::size_t CodeBlock(const std::uint8_t* data, std::size_t inputSize, std::size_t pos,
                        const AudioRange& range);

  PackedStream& stream_;
  // The decoder's predictor state, mirrored.
  ChannelPredictor predictors_[4];
  std::int32_t lastAudioDelta_ = 0;
};

}  // namespace tavo::packer
