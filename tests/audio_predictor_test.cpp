// The multimedia channel predictor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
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


#if defined(TAVO_AUDIO_LANES)
// Residual streams that drive the terms, the error totals and the weights to
// their extremes.
std::vector<std::pair<const char*, std::function<int(int)>>> ExtremeStreams(std::mt19937& rng) {
  return {
      {"random", [&rng](int) { return static_cast<int>(rng() % 256); }},
      {"largest steps", [](int i) { return i % 2 == 0 ? 0x80 : 0x7F; }},
      {"one extreme", [](int) { return 0x80; }},
      {"silence", [](int) { return 0; }},
      {"small noise", [&rng](int) { return static_cast<int>(rng() % 5 + 254) & 0xFF; }},
      {"bursts", [&rng](int i) { return (i / 97) % 2 == 0 ? static_cast<int>(rng() % 256) : 1; }},
  };
}

// The fast loop's lane form keeps the predictors' state as it was given:
// loaded and stored again with no step between, states of every kind that
// the plain step leaves come back byte for byte, for every channel count the
// lanes take.
TEST(AudioPredictor, LaneFormKeepsTheStateItWasGiven) {
  std::mt19937 rng(23);
  for (const auto& [name, next] : ExtremeStreams(rng)) {
    SCOPED_TRACE(name);
    for (const std::uint32_t channels : {1u, 2u, 4u}) {
      ChannelPredictor p[4];
      std::int32_t lastAudioDelta = 0;
      for (int i = 0; i < 3000; ++i) {
        DecodeAudioByte(p[static_cast<std::uint32_t>(i) % channels], lastAudioDelta, next(i));
        if (i % 37 != 0 && i > 40) continue;
        AudioLane lane[4];
        AudioStretch stretch;
        LoadAudioLanes(p, channels, lane, stretch);
        ChannelPredictor back[4];
        for (std::uint32_t c = 0; c < channels; ++c) back[c] = p[c];
        StoreAudioLanes(lane, stretch, channels, 0, back);
        for (std::uint32_t c = 0; c < channels; ++c)
          ASSERT_EQ(std::memcmp(&back[c], &p[c], sizeof p[c]), 0) << "after byte " << i << ", channel " << c;
      }
    }
  }
}

// The stretch end of the lane form (error totals added up afterwards, all
// channels at once, and the weight move at every 32nd step of a channel)
// against the plain step, for one, two and four channels that take turns,
// over stretches of every length, the way the fast loop cuts them: at each
// 32nd step of a channel and anywhere between; the last stretch of a run
// may end within a group.
TEST(AudioPredictor, LaneStretchesMatchThePlainStep) {
  std::mt19937 rng(29);
  for (const std::uint32_t channels : {1u, 2u, 4u}) {
    for (const auto& [name, next] : ExtremeStreams(rng)) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(channels) + " channel(s)");
      ChannelPredictor plain[4];
      std::int32_t plainDelta = 0;
      AudioLane lane[4];
      AudioStretch stretch;
      LoadAudioLanes(plain, channels, lane, stretch);
      int i = 0;
      for (int stretchNumber = 0; stretchNumber < 400; ++stretchNumber) {
        // A stretch ends at the next 32nd step or earlier; the run's last
        // one, now and then, within a group.
        std::uint32_t groups = kAudioBlock - plain[0].sampleCount % kAudioBlock;
        if (stretchNumber % 3 == 1) groups = 1 + static_cast<std::uint32_t>(rng()) % groups;
        const bool runEnds = stretchNumber % 7 == 6;
        const std::uint32_t count =
            groups * channels - (runEnds ? static_cast<std::uint32_t>(rng()) % channels : 0);
        for (std::uint32_t k = 0; k < count; ++k, ++i) {
          const int r = next(i);
          ChannelPredictor& p = plain[k % channels];
          DecodeAudioByte(p, plainDelta, r);
          stretch.steps[kAudioHistory + k] = static_cast<std::int8_t>(p.lastDelta);
          stretch.residuals[k] = static_cast<std::int8_t>(r);
          lane[k % channels].value = static_cast<std::uint8_t>(p.lastValue);
        }
        EndAudioStretch(lane, stretch, channels, count);
        ChannelPredictor back[4];
        StoreAudioLanes(lane, stretch, channels, count % channels, back);
        for (std::uint32_t c = 0; c < channels; ++c) {
          ASSERT_EQ(Weights(back[c]), Weights(plain[c])) << "channel " << c << ", byte " << i;
          for (int t = 0; t < 11; ++t)
            ASSERT_EQ(back[c].errorSums[t], plain[c].errorSums[t])
                << "channel " << c << ", byte " << i << ", total " << t;
          ASSERT_EQ(std::memcmp(&back[c], &plain[c], sizeof back[c]), 0)
              << "channel " << c << ", byte " << i;
        }
        if (runEnds) {
          // The next run starts again from the states, at channel 0.
          while (i % static_cast<int>(channels) != 0) {
            DecodeAudioByte(plain[static_cast<std::uint32_t>(i) % channels], plainDelta, next(i));
            ++i;
          }
          LoadAudioLanes(plain, channels, lane, stretch);
        }
      }
    }
  }
}

// The error sums eight and sixteen steps at a time (the latter where the
// processor has AVX2; the decoder takes it there) agree lane for lane for
// every stretch length and channel count, on steps and residuals at their
// extremes.
TEST(AudioPredictor, LaneErrorTotalsAgreeForEveryVectorWidth) {
  if (!AudioWideVectors()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937 rng(37);
  for (int round = 0; round < 100; ++round) {
    AudioStretch stretch;
    auto pick = [&](int lo, int hi) {
      const int any = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
      return round % 4 == 0 ? (rng() % 2 == 0 ? lo : hi) : any;
    };
    for (auto& v : stretch.steps) v = static_cast<std::int8_t>(pick(-128, 127));
    for (auto& v : stretch.residuals) v = static_cast<std::int8_t>(pick(-128, 127));
    for (const std::uint32_t channels : {1u, 2u, 4u}) {
      for (std::uint32_t count = 1; count <= kAudioBlock * channels; ++count) {
        __m128i narrow[11], wide[11];
        AudioStretchErrors(stretch, channels, count, narrow);
        AudioStretchErrorsWide(stretch, channels, count, wide);
        for (int t = 0; t < 11; ++t)
          ASSERT_EQ(std::memcmp(&narrow[t], &wide[t], 16), 0)
              << "round " << round << ", " << channels << " channels, count " << count << ", total " << t;
      }
    }
  }
}

// The weight move of the lane form on totals of every size, up to the
// largest 32 steps can make, with ties: the same weight moves as with the
// plain step. The stretch's one step adds nothing (residual 0, terms 0).
TEST(AudioPredictor, LaneWeightMoveMatchesThePlainStepOnAnyTotals) {
  std::vector<std::vector<std::uint32_t>> cases = {
      std::vector<std::uint32_t>(11, 40928),
      std::vector<std::uint32_t>(11, 0),
      {40928, 40928, 40928, 40928, 40928, 40928, 40928, 40928, 40928, 40928, 40927},
      {40928, 40927, 40927, 40928, 40928, 40928, 40928, 40928, 40928, 40927, 40928},
      {32768, 32767, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768},
      {32768, 32769, 32768, 32769, 32769, 32769, 32769, 32769, 32769, 32768, 32769},
      {32767, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768},
      {5, 40000, 3, 40000, 3, 2, 40000, 40000, 40000, 40000, 2},
  };
  std::mt19937 rng(31);
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint32_t> totals(11);
    const std::uint32_t spread = i % 3 == 0 ? 3 : 40929;
    for (auto& t : totals) t = 40928 - static_cast<std::uint32_t>(rng()) % spread;
    cases.push_back(totals);
  }
  for (const std::uint32_t channels : {1u, 2u}) {
    for (std::size_t n = 0; n < cases.size(); ++n) {
      ChannelPredictor p[2];
      p[0].sampleCount = 31;
      std::int32_t* weights[5] = {&p[0].weight1, &p[0].weight2, &p[0].weight3, &p[0].weight4,
                                  &p[0].weight5};
      for (auto* w : weights) *w = static_cast<std::int32_t>(rng() % 34) - 17;
      for (int t = 0; t < 11; ++t) p[0].errorSums[t] = cases[n][static_cast<std::size_t>(t)];
      AudioLane lane[2];
      AudioStretch stretch;
      LoadAudioLanes(p, channels, lane, stretch);
      EndAudioStretch(lane, stretch, channels, 1);
      std::int32_t lastAudioDelta = 0;
      DecodeAudioByte(p[0], lastAudioDelta, 0);
      ASSERT_EQ(std::vector<std::int32_t>(lane[0].weights, lane[0].weights + 5), Weights(p[0]))
          << "case " << n;
      ChannelPredictor back[2];
      StoreAudioLanes(lane, stretch, channels, 1 % channels, back);
      for (std::uint32_t t : back[0].errorSums) ASSERT_EQ(t, 0u) << "case " << n;
    }
  }
}
#endif

}  // namespace
}  // namespace tavo
