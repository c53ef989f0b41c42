// The multimedia channel predictor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "unpack/audio_run.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

std::vector<int> DecodeAll(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                           const std::vector<int>& residuals) {
  std::vector<int> bytes;
  for (int r : residuals) bytes.push_back(DecodeAudioByte(p, lastAudioDelta, r));
  return bytes;
}

std::vector<std::int32_t> Weights(const ChannelPredictor& p) {
  return {p.weight1, p.weight2, p.weight3, p.weight4, p.weight5};
}

TEST(AudioPredictor, OneChannelFromReset) {
  ChannelPredictor p;
  std::int32_t lastAudioDelta = 0;
  EXPECT_EQ(DecodeAll(p, lastAudioDelta, {5, 3, 250, 0, 0, 7}),
            (std::vector<int>{251, 248, 254, 254, 254, 247}));
  EXPECT_EQ(p.sampleCount, 6u);
  EXPECT_EQ(p.lastDelta, -7);
  EXPECT_EQ(lastAudioDelta, -7);
}

TEST(AudioPredictor, FirstByteIsPredictedAsZero) {
  for (int r = 0; r < 256; ++r) {
    ChannelPredictor p;
    std::int32_t lastAudioDelta = 0;
    EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, r), (256 - r) % 256) << r;
  }
}

TEST(AudioPredictor, PredictionRoundsTowardMinusInfinity) {
  struct Case {
    std::int32_t lastValue;
    std::int32_t weight5;
    std::int32_t lastAudioDelta;
    int expected;  // the byte for residual 0
  };
  for (const Case& c : {Case{0, 1, -1, 255}, Case{0, 1, -8, 255}, Case{0, 1, -9, 254},
                        Case{0, 1, 7, 0}, Case{0, 1, 8, 1}, Case{0, -1, 1, 255},
                        Case{0, 16, -128, 0}, Case{0, -17, 127, 242}, Case{-255, 0, 0, 1},
                        Case{-1, 1, 3, 255}, Case{-1, 1, 8, 0}}) {
    ChannelPredictor p;
    p.lastValue = c.lastValue;
    p.weight5 = c.weight5;
    std::int32_t lastAudioDelta = c.lastAudioDelta;
    SCOPED_TRACE(8 * c.lastValue + c.weight5 * c.lastAudioDelta);
    EXPECT_EQ(PredictAudioByte(p, lastAudioDelta), c.expected);
    EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, 0), c.expected);
  }
}

TEST(AudioPredictor, ErrorTotalsUseTheShiftedTermsAndThePreviousSharedStep) {
  ChannelPredictor p;
  p.lastDelta = 5;
  p.term1 = 2;
  p.term2 = 4;
  p.term3 = -6;
  p.term4 = 9;  // falls out of the history
  p.lastValue = 10;
  std::int32_t lastAudioDelta = -3;
  // Weights 0: predicted 10, residual 1 gives 9.
  EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, 1), 9);
  EXPECT_EQ(p.term1, 5);
  EXPECT_EQ(p.term2, 3);
  EXPECT_EQ(p.term3, 4);
  EXPECT_EQ(p.term4, -6);
  // d = 8 against terms 5, 3, 4, -6 and the shared step -3.
  const std::uint32_t expected[11] = {8, 3, 13, 5, 11, 4, 12, 14, 2, 11, 5};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p.errorSums[i], expected[i]) << i;
  EXPECT_EQ(p.lastDelta, -1);
  EXPECT_EQ(lastAudioDelta, -1);
  EXPECT_EQ(p.lastValue, 9);
}

TEST(AudioPredictor, LargeResidualCountsAsNegative) {
  struct Case {
    int residual;
    std::uint32_t error;  // |d| with all terms 0
    int byte;
  };
  for (const Case& c : {Case{200, 448, 56}, Case{128, 1024, 128}, Case{127, 1016, 129},
                        Case{255, 8, 1}, Case{1, 8, 255}}) {
    SCOPED_TRACE(c.residual);
    ChannelPredictor p;
    std::int32_t lastAudioDelta = 0;
    EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, c.residual), c.byte);
    for (std::uint32_t sum : p.errorSums) EXPECT_EQ(sum, c.error);
  }
}

TEST(AudioPredictor, StepIsTakenBetweenLowBytes) {
  ChannelPredictor p;
  p.lastValue = 3;
  std::int32_t lastAudioDelta = 0;
  // Predicted 3, residual 200: value -197, byte 59, step 56.
  EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, 200), 59);
  EXPECT_EQ(p.lastDelta, 56);
  EXPECT_EQ(lastAudioDelta, 56);
  // Only the low byte of the stored value matters for what follows.
  ChannelPredictor q = p;
  q.lastValue = 59;
  std::int32_t lad = lastAudioDelta;
  EXPECT_EQ(DecodeAudioByte(p, lastAudioDelta, 17), DecodeAudioByte(q, lad, 17));
  EXPECT_EQ(p.lastDelta, q.lastDelta);
}

TEST(AudioPredictor, TwoChannelsAdaptAtTheir32ndBytes) {
  auto s = std::make_unique<UnpackState>();
  for (int n = 1; n <= 64; ++n) {
    DecodeAudioByte(*s, 3);
    s->currentChannel = 1 - s->currentChannel;
    const auto& ch0 = s->channelPredictors[0];
    const auto& ch1 = s->channelPredictors[1];
    if (n < 63) {
      ASSERT_EQ(Weights(ch0), (std::vector<std::int32_t>{0, 0, 0, 0, 0})) << n;
      ASSERT_EQ(Weights(ch1), (std::vector<std::int32_t>{0, 0, 0, 0, 0})) << n;
    }
    if (n == 62) {
      EXPECT_NE(ch0.errorSums[0], 0u);
    }
    if (n == 63) {
      EXPECT_EQ(Weights(ch0), (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
      EXPECT_EQ(Weights(ch1), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
      for (std::uint32_t sum : ch0.errorSums) EXPECT_EQ(sum, 0u);
      EXPECT_NE(ch1.errorSums[0], 0u);
    }
    if (n == 64) {
      EXPECT_EQ(Weights(ch0), (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
      EXPECT_EQ(Weights(ch1), (std::vector<std::int32_t>{0, 0, 0, 0, 1}));
      for (std::uint32_t sum : ch1.errorSums) EXPECT_EQ(sum, 0u);
    }
  }
  EXPECT_EQ(s->channelPredictors[2].sampleCount, 0u);
  EXPECT_EQ(s->channelPredictors[0].sampleCount, 32u);
}

TEST(AudioPredictor, EqualTotalsKeepTheWeights) {
  ChannelPredictor p;
  std::int32_t lastAudioDelta = 0;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(DecodeAudioByte(p, lastAudioDelta, 0), 0);
  EXPECT_EQ(Weights(p), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));

  ChannelPredictor q;
  q.sampleCount = 31;
  q.weight3 = 4;
  for (auto& sum : q.errorSums) sum = 500;
  DecodeAudioByte(q, lastAudioDelta, 0);
  EXPECT_EQ(Weights(q), (std::vector<std::int32_t>{0, 0, 4, 0, 0}));
  for (std::uint32_t sum : q.errorSums) EXPECT_EQ(sum, 0u);
}

// Drives one adaptation in which the given totals win: with all terms 0 and
// residual 0 the last byte adds nothing to any total.
ChannelPredictor AdaptWith(std::vector<int> smallest, int weightIndex, std::int32_t weight) {
  ChannelPredictor p;
  p.sampleCount = 31;
  for (auto& sum : p.errorSums) sum = 1000;
  for (int i : smallest) p.errorSums[i] = 7;
  std::int32_t* weights[5] = {&p.weight1, &p.weight2, &p.weight3, &p.weight4, &p.weight5};
  *weights[weightIndex] = weight;
  std::int32_t lastAudioDelta = 0;
  DecodeAudioByte(p, lastAudioDelta, 0);
  for (std::uint32_t sum : p.errorSums) EXPECT_EQ(sum, 0u);
  return p;
}

TEST(AudioPredictor, WeightsStayWithinMinus17To16) {
  struct Case {
    int winner;       // errorSums index
    int weightIndex;  // 0 = weight1
    std::int32_t before;
    std::int32_t after;
  };
  for (const Case& c : {Case{1, 0, -16, -17}, Case{1, 0, -17, -17}, Case{2, 0, 15, 16},
                        Case{2, 0, 16, 16}, Case{3, 1, 0, -1}, Case{4, 1, -17, -16},
                        Case{5, 2, 3, 2}, Case{6, 2, 16, 16}, Case{7, 3, -16, -17},
                        Case{8, 3, 0, 1}, Case{9, 4, -17, -17}, Case{10, 4, 15, 16},
                        Case{10, 4, 16, 16}}) {
    SCOPED_TRACE(c.winner * 100 + c.before);
    const ChannelPredictor p = AdaptWith({c.winner}, c.weightIndex, c.before);
    std::vector<std::int32_t> expected(5, 0);
    expected[static_cast<std::size_t>(c.weightIndex)] = c.after;
    EXPECT_EQ(Weights(p), expected);
  }
}

TEST(AudioPredictor, TiesGoToTheLowestIndex) {
  EXPECT_EQ(Weights(AdaptWith({3, 4}, 1, 0)), (std::vector<std::int32_t>{0, -1, 0, 0, 0}));
  EXPECT_EQ(Weights(AdaptWith({10, 2}, 0, 0)), (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
  EXPECT_EQ(Weights(AdaptWith({0, 5}, 2, 0)), (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
}

TEST(AudioPredictor, PredictionMatchesDecodingForRandomStates) {
  std::mt19937 rng(5);
  auto in = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  for (int i = 0; i < 2000; ++i) {
    ChannelPredictor p;
    p.weight1 = in(-17, 16);
    p.weight2 = in(-17, 16);
    p.weight3 = in(-17, 16);
    p.weight4 = in(-17, 16);
    p.weight5 = in(-17, 16);
    p.term1 = in(-128, 127);
    p.term2 = in(-255, 255);
    p.term3 = in(-255, 255);
    p.term4 = in(-255, 255);
    p.lastDelta = in(-128, 127);
    p.lastValue = in(-255, 255);
    p.sampleCount = static_cast<std::uint32_t>(in(0, 100));
    const std::int32_t lastAudioDelta = in(-128, 127);
    const int predicted = PredictAudioByte(p, lastAudioDelta);

    ChannelPredictor zero = p;
    std::int32_t lad0 = lastAudioDelta;
    ASSERT_EQ(DecodeAudioByte(zero, lad0, 0), predicted);
    const int r = in(0, 255);
    ChannelPredictor other = p;
    std::int32_t ladR = lastAudioDelta;
    ASSERT_EQ(DecodeAudioByte(other, ladR, r), (predicted - r) & 0xFF);
  }
}

TEST(AudioPredictor, StateOverloadUsesTheCurrentChannelOnly) {
  auto s = std::make_unique<UnpackState>();
  s->currentChannel = 2;
  s->channelPredictors[2].lastValue = 40;
  EXPECT_EQ(DecodeAudioByte(*s, 1), 39);
  EXPECT_EQ(s->channelPredictors[2].sampleCount, 1u);
  EXPECT_EQ(s->lastAudioDelta, -1);
  EXPECT_EQ(s->currentChannel, 2u);
  for (int c : {0, 1, 3}) EXPECT_EQ(s->channelPredictors[c].sampleCount, 0u) << c;
}

// Two interleaved channels, a triangle wave and a slow ramp, coded with the
// residuals an exact predictor gives: the output must be the waves, and the
// weights must have moved as worked out beforehand.
TEST(AudioPredictor, TwoChannelSignalWithAdaptation) {
  const std::vector<int> residuals = {
      216, 0, 251, 249, 251, 249, 251, 249, 251, 249, 251, 249, 251, 249, 251, 249, 251, 248,
      251, 249, 251, 248, 251, 249, 251, 249, 251, 248, 251, 249, 251, 248, 251, 248, 251, 249,
      251, 248, 251, 248, 251, 248, 251, 249, 251, 248, 251, 248, 251, 248, 5, 248, 5, 248, 5,
      248, 5, 248, 5, 248, 5, 247, 5, 248, 4, 249, 4, 249, 4, 248, 4, 249, 4, 249, 4, 248, 4,
      249, 4, 248, 4, 248, 4, 249, 4, 248, 4, 249, 4, 248, 4, 248, 4, 248, 4, 248, 4, 248, 250,
      248, 251, 248, 251, 248, 251, 248, 251, 248, 251, 248, 251, 248, 251, 248, 251, 248, 251,
      247, 251, 248, 251, 247, 251, 248, 251, 248, 251, 247, 252, 249, 252, 248, 252, 248, 252,
      249, 252, 248, 252, 248, 252, 248, 252, 249, 252, 248, 6, 248, 3, 248, 3, 248, 3, 248, 3,
      248, 3, 248, 3, 248, 3, 247, 3, 248, 3, 248, 3, 248, 3, 247, 3, 248, 3, 248, 3, 247, 3,
      248, 3, 247, 3, 247, 3, 248, 3, 247, 3, 248, 3, 247, 3, 247, 3, 249, 249, 249, 252, 249,
      252, 249, 252, 249, 252, 249, 252, 249, 252, 249, 252, 249, 252, 249, 252, 249, 252, 249,
      252, 248, 252, 249, 252, 248, 252, 249, 252, 249, 252, 248, 252, 249, 252, 248, 252, 248,
      252, 249, 252, 248, 252, 248, 252, 248, 6, 249, 3, 248, 3, 248, 3, 248, 3, 248, 3, 248,
      3, 248
  };
  auto target = [](int i) {
    const int k = i / 2;
    if (i % 2 == 0) {
      const int phase = k % 48;
      return 40 + (phase < 24 ? phase * 5 : (48 - phase) * 5);
    }
    return (7 * k + k * k / 50) & 0xFF;
  };
  auto s = std::make_unique<UnpackState>();
  for (int i = 0; i < static_cast<int>(residuals.size()); ++i) {
    s->currentChannel = static_cast<std::uint32_t>(i % 2);
    ASSERT_EQ(DecodeAudioByte(*s, residuals[static_cast<std::size_t>(i)]), target(i)) << i;
  }
  EXPECT_EQ(Weights(s->channelPredictors[0]), (std::vector<std::int32_t>{3, 0, 0, 0, 1}));
  EXPECT_EQ(Weights(s->channelPredictors[1]), (std::vector<std::int32_t>{4, 0, 0, 0, 0}));
  EXPECT_EQ(s->lastAudioDelta, 12);
}


#if defined(TAVO_AUDIO_RUN)
// The fast loop's vector form of the predictor, plain and short, against
// the scalar step, byte by byte and state by state, on residual streams that
// drive the terms, the error totals and the weights to their extremes.
TEST(AudioPredictor, VectorRunStepMatchesTheScalarStep) {
  std::mt19937 rng(17);
  const std::vector<std::pair<const char*, std::function<int(int)>>> streams = {
      {"random", [&](int) { return static_cast<int>(rng() % 256); }},
      {"largest steps", [](int i) { return i % 2 == 0 ? 0x80 : 0x7F; }},
      {"one extreme", [](int) { return 0x80; }},
      {"silence", [](int) { return 0; }},
      {"small noise", [&](int) { return static_cast<int>(rng() % 5 + 254) & 0xFF; }},
      {"bursts", [&](int i) { return (i / 97) % 2 == 0 ? static_cast<int>(rng() % 256) : 1; }},
  };
  for (const bool shortForm : {false, true})
  for (const auto& [name, next] : streams) {
    SCOPED_TRACE(std::string(name) + (shortForm ? ", short form" : ", plain form"));
    ChannelPredictor scalar[3];
    std::int32_t scalarDelta = 0;
    AudioRunChannel vec[3];
    std::int32_t vecDelta = 0;
    AudioRunOldWeights old[3];
    for (int c = 0; c < 3; ++c) {
      vec[c] = LoadAudioRun(scalar[c]);
      old[c] = OldWeightsOf(vec[c]);
    }
    for (int i = 0; i < 20000; ++i) {
      const int c = i % 3;
      const int r = next(i);
      const int expected = DecodeAudioByte(scalar[c], scalarDelta, r);
      const int got = shortForm ? AudioRunStep<true>(vec[c], vecDelta, r, &old[c])
                                : AudioRunStep<false>(vec[c], vecDelta, r);
      ASSERT_EQ(got, expected) << "byte " << i;
      ASSERT_EQ(vecDelta, scalarDelta) << "byte " << i;
      // Now and then the run ends and a new one starts from the stored state.
      if (i % 1000 == 999) {
        ChannelPredictor stored;
        StoreAudioRun(vec[c], stored);
        ASSERT_EQ(std::memcmp(&stored, &scalar[c], sizeof stored), 0) << "byte " << i;
        vec[c] = LoadAudioRun(stored);
        old[c] = OldWeightsOf(vec[c]);
      }
    }
  }
}
#endif

}  // namespace
}  // namespace tavo
