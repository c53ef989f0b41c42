// The packer's multimedia residuals taken a run at a time against the
// byte-by-byte predictor step the decoder mirrors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "packer/audio_coder.h"
#include "packer/audio_residuals.h"

namespace tavo::packer {
namespace {

// Everything a stream carries from one byte to the next: the predictors, the step the channels
// share, and the channel whose turn comes next. ByteByByte and InRuns both take it by reference
// and leave it advanced, so a second call continues the stream, and copying a Coder forks the
// stream at that point.
struct Coder {
  ChannelPredictor predictors[4] = {};
  std::int32_t lastAudioDelta = 0;
  std::uint32_t channel = 0;
};

std::vector<std::uint8_t> ByteByByte(Coder& c, int channels, const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(EncodeAudioByte(c.predictors[c.channel], c.lastAudioDelta, data[i]));
    // EncodeAudioByte is handed one predictor and knows nothing of turns, so the turn moves here:
    // with three channels 0, 1, 2, 0.
    c.channel = c.channel + 1 == static_cast<std::uint32_t>(channels) ? 0 : c.channel + 1;
  }
  return out;
}

std::vector<std::uint8_t> InRuns(Coder& c, int channels, const std::uint8_t* data, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EncodeAudioRun(c.predictors, channels, c.channel, c.lastAudioDelta, data, n, out.data());
  return out;
}

// Equal output bytes are not enough: a wrong error total shows only once a channel's 32nd sample
// moves a weight. All four predictors are compared, so a run that touches a channel not in use
// fails too.
void ExpectSameState(const Coder& a, const Coder& b) {
  EXPECT_EQ(a.lastAudioDelta, b.lastAudioDelta);
  EXPECT_EQ(a.channel, b.channel);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const ChannelPredictor& p = a.predictors[k];
    const ChannelPredictor& q = b.predictors[k];
    EXPECT_EQ(std::vector<std::int32_t>({p.weight1, p.weight2, p.weight3, p.weight4, p.weight5}),
              std::vector<std::int32_t>({q.weight1, q.weight2, q.weight3, q.weight4, q.weight5}));
    EXPECT_EQ(std::vector<std::int32_t>({p.term1, p.term2, p.term3, p.term4, p.lastDelta, p.lastValue}),
              std::vector<std::int32_t>({q.term1, q.term2, q.term3, q.term4, q.lastDelta, q.lastValue}));
    EXPECT_EQ(std::vector<std::uint32_t>(p.errorSums, p.errorSums + 11),
              std::vector<std::uint32_t>(q.errorSums, q.errorSums + 11));
    EXPECT_EQ(p.sampleCount, q.sampleCount);
  }
}

// Sound-like lanes (a 16-bit tone with noise, little-endian, interleaved),
// noise, and full-scale square waves, which drive the weights to their
// limits and the stored values below zero.
std::vector<std::uint8_t> Input(int kind, std::size_t n, int channels) {
  std::mt19937 rng(1234 + kind);
  std::vector<std::uint8_t> data(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t frame = i / static_cast<std::size_t>(channels);
    switch (kind) {
      case 0: {
        // Low and high bytes alternate by position in the whole stream. With two or four channels
        // a channel therefore holds only low or only high bytes; with one or three it gets them in
        // turn.
        const int sample = static_cast<int>(9000 * std::sin(0.013 * static_cast<double>(frame))) +
                           static_cast<int>(rng() % 64);
        data[i] = static_cast<std::uint8_t>(i % 2 == 0 ? sample & 0xFF : (sample >> 8) & 0xFF);
        break;
      }
      case 1: data[i] = static_cast<std::uint8_t>(rng()); break;
      default: data[i] = (frame / 7) % 2 == 0 ? 0x00 : 0xFF; break;
    }
  }
  return data;
}

TEST(AudioResiduals, RunsGiveTheBytesAndStateOfTheByteStep) {
  // Lengths about a window (32 samples a channel) and a run (4096 bytes).
  const std::size_t lengths[] = {1, 3, 31, 33, 129, 4095, 4097, 20000};
  for (int channels = 1; channels <= 4; ++channels) {
    for (int kind = 0; kind < 3; ++kind) {
      for (const std::size_t n : lengths) {
        SCOPED_TRACE(testing::Message() << channels << " channels, input " << kind << ", " << n << " bytes");
        const std::vector<std::uint8_t> data = Input(kind, n + 1000, channels);
        // From a fresh state, and from the middle of a stream: weights moved,
        // a window half full, a channel other than the first next.
        Coder a, b;
        // After 1000 bytes, three channels leave channel 1 next, with 334 samples in channel 0 and
        // 333 in the others; one, two or four channels leave channel 0 next.
        for (const std::size_t lead : {std::size_t{0}, std::size_t{1000}}) {
          a = Coder();
          ByteByByte(a, channels, data.data(), lead);
          // The copy must come before a encodes the n bytes, so that both ways start from the same
          // state.
          b = a;
          const std::vector<std::uint8_t> expected = ByteByByte(a, channels, data.data() + lead, n);
          const std::vector<std::uint8_t> got = InRuns(b, channels, data.data() + lead, n);
          ASSERT_EQ(got, expected) << "after " << lead;
          ExpectSameState(b, a);
        }
      }
    }
  }
}

TEST(AudioResiduals, ARunSplitAnywhereGivesTheSameBytes) {
  const std::vector<std::uint8_t> data = Input(0, 9000, 4);
  Coder whole;
  const std::vector<std::uint8_t> expected = InRuns(whole, 4, data.data(), data.size());
  // The cuts at 1, 2 and 127 leave channels 1, 2 and 3 next. At 127 the first three channels have
  // just had their 32nd sample and the last only its 31st, so the cut falls in the middle of the
  // channels' weight moves. 8999 leaves a second run of one byte.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{127}, std::size_t{4096}, std::size_t{8999}}) {
    SCOPED_TRACE(cut);
    Coder parts;
    std::vector<std::uint8_t> got = InRuns(parts, 4, data.data(), cut);
    const std::vector<std::uint8_t> rest = InRuns(parts, 4, data.data() + cut, data.size() - cut);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, expected);
    ExpectSameState(parts, whole);
  }
}

}  // namespace
}  // namespace tavo::packer
