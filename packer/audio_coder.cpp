#include "packer/audio_coder.h"

#include <algorithm>
#include <vector>

#include "packer/audio_residuals.h"
#include "packer/code_lengths.h"

namespace tavo::packer {
namespace {

constexpr std::size_t kAudioBlockBytes = 1 << 18;

}  // namespace

void AudioCoder::StartRange(int channels) {
  // A range must start on channel 0, so each channel's predictor sees one
  // lane of samples. A definition resets the channel only when it is not
  // below the new count; a one-channel definition that at once announces
  // the next one does it from any channel.
  if (stream_.currentChannel != 0 && stream_.currentChannel < static_cast<std::uint32_t>(channels)) {
    std::vector<std::uint8_t> lengths(kChannelSize, 0);
    lengths[kSymbolChannelTables] = 1;
    WriteTableDefinition(stream_.out, true, 1, lengths, stream_.kept);
    stream_.wroteDefinition = true;
    stream_.channelCount = 1;
    stream_.currentChannel = 0;
    stream_.out.Put(0, 1);  // the table-definition symbol, the table's only code
  }
}

std::size_t AudioCoder::CodeBlock(const std::uint8_t* data, std::size_t inputSize,
                                  std::size_t pos, const AudioRange& range) {
  const int channels = range.channels;
  const std::size_t blockEnd = std::min(range.end, pos + kAudioBlockBytes);
  stream_.channelCount = static_cast<std::uint32_t>(channels);
  if (stream_.currentChannel >= stream_.channelCount) stream_.currentChannel = 0;
  const std::uint32_t firstChannel = stream_.currentChannel;

  // Plain pointers and counts in locals: a byte stored may alias anything
  // in memory, and the loops would read every member back after each one.
  const std::uint32_t channelCount = stream_.channelCount;
  std::vector<std::uint8_t> residuals(blockEnd - pos);
  std::vector<std::uint32_t> frequencies(channels * kChannelSize, 0);
  std::uint32_t channel = firstChannel;
  EncodeAudioRun(predictors_, channels, channel, lastAudioDelta_, data + pos, blockEnd - pos, residuals.data());
  {
    std::uint32_t* counts = frequencies.data();
    std::uint32_t c = firstChannel;
    for (const std::uint8_t residual : residuals) {
      counts[c * kChannelSize + residual] += 1;
      c = c + 1 == channelCount ? 0 : c + 1;
    }
  }
  const bool more = blockEnd < inputSize;
  if (more) {
    for (int c = 0; c < channels; ++c) frequencies[c * kChannelSize + kSymbolChannelTables] += 1;
  }

  std::vector<std::uint8_t> lengths;
  std::vector<std::vector<std::uint16_t>> codes;
  for (int c = 0; c < channels; ++c) {
    const std::vector<std::uint32_t> part(frequencies.begin() + c * kChannelSize,
                                          frequencies.begin() + (c + 1) * kChannelSize);
    const std::vector<std::uint8_t> partLengths = LimitedCodeLengths(part, kMaxCodeLength);
    codes.push_back(CanonicalCodes(partLengths));
    lengths.insert(lengths.end(), partLengths.begin(), partLengths.end());
  }

  // The block before this one has already announced the definition.
  WriteTableDefinition(stream_.out, true, channels, lengths, stream_.kept);
  stream_.wroteDefinition = true;

  const std::uint16_t* codeOf[4] = {};
  const std::uint8_t* lengthOf[4] = {};
  for (int c = 0; c < channels; ++c) {
    codeOf[c] = codes[c].data();
    lengthOf[c] = lengths.data() + c * kChannelSize;
  }
  channel = firstChannel;
  stream_.out.PutEach(residuals.data(), residuals.data() + residuals.size(), kMaxCodeLength,
                      [&](auto& out, std::uint8_t residual) {
                        out.Put(codeOf[channel][residual], lengthOf[channel][residual]);
                        channel = channel + 1 == channelCount ? 0 : channel + 1;
                      });
  stream_.currentChannel = channel;
  if (more) {
    stream_.out.Put(codes[channel][kSymbolChannelTables],
                    lengths[channel * kChannelSize + kSymbolChannelTables]);
  }
  return blockEnd;
}

}  // namespace tavo::packer
