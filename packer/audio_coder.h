// Multimedia blocks: each byte coded as the residual of the decoder's
// predictor, with a prefix code per interleaved channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packer/block_writer.h"
#include "packer/compress.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {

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
