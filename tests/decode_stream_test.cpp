// Whole streams through UnpackPayload: each stream is written with the
// test-side writer and its expected output is worked out by a byte-wise model
// of the window, so the decoder is checked against neither the packer nor
// itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "progress_log.h"
#include "progress/progress_meter.h"
#include "tests/stream_writer.h"
#include "unpack/unpack_payload.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

using stream_test::CodeDistanceValue;
using stream_test::CodeLengthValue;
using stream_test::FlatLengths;
using stream_test::LongMatchIncrements;
using stream_test::RandomLengths;
using stream_test::StreamWriter;

constexpr std::size_t kGuard = 256;
constexpr std::uint8_t kGuardByte = 0xA7;

struct Decoded {
  int result = -1;
  std::vector<std::uint8_t> bytes;
  bool guardsIntact = false;
};

// Decodes into an output block of exactly outSize bytes that sits between
// guard bytes, so a write outside the block shows.
Decoded Unpack(const std::vector<std::uint8_t>& stored, std::size_t outSize) {
  std::vector<std::uint8_t> backing(outSize + 2 * kGuard, kGuardByte);
  std::uint8_t* out = backing.data() + kGuard;
  Decoded d;
  d.result = UnpackPayload(stored.data(), stored.data() + stored.size(), out, out + outSize,
                           tavo_test::LoggedReport());
  d.bytes.assign(out, out + outSize);
  d.guardsIntact = true;
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (backing[i] != kGuardByte || backing[backing.size() - 1 - i] != kGuardByte)
      d.guardsIntact = false;
  }
  return d;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A stream and the bytes it must decode to. The model keeps the whole output
// instead of a window: a distance reaches back into the output, and what lies
// before the first byte (or at distance 0, the same window cell) is whatever
// the zero-filled window held.
class Script {
 public:
  StreamWriter w;
  std::vector<std::uint8_t> out;

  void Ordinary(std::vector<std::uint8_t> main = {}, std::vector<std::uint8_t> distance = {},
                std::vector<std::uint8_t> length = {}, bool keep = false) {
    w.OrdinaryTables(std::move(main), std::move(distance), std::move(length), keep);
  }
  void Multimedia(int channels, std::vector<std::vector<std::uint8_t>> perChannel = {},
                  bool keep = false) {
    w.MultimediaTables(channels, std::move(perChannel), keep);
  }
  void Literal(std::uint8_t b) {
    w.Literal(b);
    out.push_back(b);
  }
  void Literals(const std::vector<std::uint8_t>& bytes) {
    for (auto b : bytes) Literal(b);
  }
  void RepeatLast() {
    w.RepeatLast();
    Copy(lastLength_, lastDistance_);
  }
  // slot 0 = symbol 257 (most recent) .. 3 = symbol 260 (oldest).
  std::uint32_t Ring(int slot) const { return ring_[(count_ - 257u - slot) & 3]; }
  void Old(int slot, int length) {
    const std::uint32_t distance = Ring(slot);
    w.OldDistance(slot, length, distance);
    Copy(length, distance);
  }
  void OldRaw(int slot, int lengthIndex, std::uint32_t extra, int expectedLength) {
    const std::uint32_t distance = Ring(slot);
    w.OldDistanceRaw(slot, lengthIndex, extra);
    Copy(expectedLength, distance);
  }
  void Short(std::uint32_t distance) {
    w.ShortMatch(distance);
    Copy(2, distance);
  }
  void Long(int length, std::uint32_t distance) {
    w.LongMatch(length, distance);
    Copy(length, distance);
  }
  void LongRaw(int lengthIndex, std::uint32_t extra, std::uint32_t distance, int expectedLength) {
    const auto d = CodeDistanceValue(distance - 1);
    w.LongMatchRaw(lengthIndex, extra, d.index, d.extra);
    Copy(expectedLength, distance);
  }
  void Audio(int residual) {
    const int channel = w.CurrentChannel();
    w.AudioSymbol(residual);
    out.push_back(DecodeAudioByte(predictors_[channel], lastAudioDelta_, residual));
  }
  // Names the part of the output that follows, for failure messages.
  void Mark(std::string name) { marks_.push_back({out.size(), std::move(name)}); }

  std::string Where(std::size_t offset) const {
    std::string name = "start";
    for (const auto& m : marks_)
      if (m.first <= offset) name = m.second;
    return name;
  }

  // Decodes the stream into a block of the expected size and compares.
  void ExpectDecodes() const {
    const Decoded d = Unpack(w.Stored(), out.size());
    EXPECT_EQ(d.result, kUnpackDecoded);
    EXPECT_TRUE(d.guardsIntact);
    ASSERT_EQ(d.bytes.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (d.bytes[i] != out[i]) {
        ADD_FAILURE() << "first wrong byte at " << i << " (" << Where(i) << "): got "
                      << int{d.bytes[i]} << ", expected " << int{out[i]};
        return;
      }
    }
  }

 private:
  void Copy(int length, std::uint32_t distance) {
    ring_[count_ & 3] = distance;
    count_ += 1;
    lastDistance_ = distance;
    lastLength_ = length;
    const std::size_t back = distance == 0 ? kWindowSize : distance;
    for (int i = 0; i < length; ++i) {
      const std::size_t p = out.size();
      out.push_back(p >= back ? out[p - back] : 0);
    }
  }

  std::uint32_t ring_[4] = {};
  std::uint32_t count_ = 0;
  std::uint32_t lastDistance_ = 0;
  int lastLength_ = 0;
  ChannelPredictor predictors_[4];
  std::int32_t lastAudioDelta_ = 0;
  std::vector<std::pair<std::size_t, std::string>> marks_;
};

using tavo_test::ProgressLog;

TEST(DecodeStream, LiteralsWithFlatAndUnevenCodes) {
  for (std::uint32_t seed : {0u, 1u, 2u}) {
    SCOPED_TRACE(seed);
    Script s;
    if (seed == 0) s.Ordinary();
    else s.Ordinary(RandomLengths(kMainSize, 15, seed), RandomLengths(kDistanceSize, 9, seed),
                    RandomLengths(kLengthSize, 7, seed));
    s.Literals(RandomBytes(20000, seed));
    s.ExpectDecodes();
  }
}

TEST(DecodeStream, OutputSizeZeroWritesNothing) {
  ProgressLog log;
  Script s;
  s.Ordinary();
  s.Literal(1);  // never reached
  const Decoded d = Unpack(s.w.Stored(), 0);
  EXPECT_EQ(d.result, kUnpackDecoded);
  EXPECT_TRUE(d.guardsIntact);
  EXPECT_EQ(log.Total(), 0u);

  const Decoded empty = Unpack({}, 0);
  EXPECT_EQ(empty.result, kUnpackDecoded);
  EXPECT_TRUE(empty.guardsIntact);
}

TEST(DecodeStream, RepeatLastMatch) {
  Script s;
  s.Ordinary();
  s.Mark("repeat before any match");
  s.Literals({1, 2, 3});
  s.RepeatLast();  // length 0: nothing
  s.RepeatLast();
  s.Literals({4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  s.Mark("repeat after long matches");
  s.Long(5, 3);
  s.Long(7, 10);
  s.RepeatLast();  // 7 at 10 again, and 10 goes into the ring once more
  s.Mark("the repeat pushed its distance");
  ASSERT_EQ(s.Ring(1), 10u);
  s.Old(1, 4);
  s.Mark("repeat keeps an incremented length as it is");
  s.Literals(RandomBytes(9000, 5));
  s.Long(40, 8192);  // 40 with one increment
  s.RepeatLast();
  s.Old(0, 6);
  s.RepeatLast();
  s.ExpectDecodes();
}

TEST(DecodeStream, OldDistanceRing) {
  Script s;
  s.Ordinary();
  s.Literals(RandomBytes(100, 6));
  s.Mark("matches at 10, 20, 30, 40");
  for (std::uint32_t d : {10u, 20u, 30u, 40u}) s.Long(4, d);
  ASSERT_EQ(s.Ring(3), 10u);
  s.Mark("260 uses 10");
  s.Old(3, 5);
  // The ring is now 20, 30, 40, 10 from oldest to newest.
  ASSERT_EQ(s.Ring(0), 10u);
  ASSERT_EQ(s.Ring(1), 40u);
  ASSERT_EQ(s.Ring(2), 30u);
  ASSERT_EQ(s.Ring(3), 20u);
  s.Mark("each slot in turn");
  for (int slot : {0, 1, 2, 3, 3, 2, 1, 0, 2, 2, 1, 3}) s.Old(slot, 3 + slot);
  s.Mark("short matches enter the ring");
  s.Short(7);
  s.Old(0, 9);
  s.Short(200);
  s.Literal(9);
  s.Old(1, 3);
  s.ExpectDecodes();
}

TEST(DecodeStream, OldDistanceSlotsBeforeFourMatchesHoldZero) {
  Script s;
  s.Ordinary();
  s.Literals(RandomBytes(50, 7));
  s.Long(6, 13);
  // Distance 0 copies each cell onto itself: zeros in a fresh window.
  s.Old(1, 4);
  s.Old(3, 2);
  s.ExpectDecodes();
}

TEST(DecodeStream, LengthIncrementsAtDistanceThresholds) {
  enum Kind { kOld, kLong };
  struct Case {
    Kind kind;
    std::uint32_t distance;
    int lengthIndex;
    std::uint32_t extra;
    int length;
  };
  const Case cases[] = {
      {kOld, 1, 0, 0, 2},          {kOld, 256, 0, 0, 2},        {kOld, 257, 0, 0, 3},
      {kOld, 8191, 0, 0, 3},       {kOld, 8192, 0, 0, 4},       {kOld, 262143, 0, 0, 4},
      {kOld, 262144, 0, 0, 5},     {kOld, 262144, 27, 31, 260}, {kOld, 100, 8, 1, 11},
      {kOld, 300, 13, 3, 26},      {kLong, 1, 0, 0, 3},         {kLong, 256, 0, 0, 3},
      {kLong, 257, 0, 0, 3},       {kLong, 8191, 0, 0, 3},      {kLong, 8192, 0, 0, 4},
      {kLong, 262143, 0, 0, 4},    {kLong, 262144, 0, 0, 5},    {kLong, 262144, 27, 31, 260},
      {kLong, 1048576, 27, 31, 260}, {kLong, 8192, 27, 31, 259}, {kLong, 256, 27, 31, 258},
      {kLong, 5, 20, 15, 82},
  };
  Script s;
  s.Ordinary();
  s.Literals(RandomBytes(270000, 8));
  for (const Case& c : cases) {
    s.Mark((c.kind == kOld ? "old " : "long ") + std::to_string(c.distance) + " k" +
           std::to_string(c.lengthIndex) + "+" + std::to_string(c.extra));
    if (c.kind == kOld) {
      s.Long(3 + LongMatchIncrements(c.distance), c.distance);  // puts the distance in slot 0
      s.OldRaw(0, c.lengthIndex, c.extra, c.length);
    } else {
      s.LongRaw(c.lengthIndex, c.extra, c.distance, c.length);
    }
    s.Literal(0x5C);  // shows where the match ended
  }
  s.ExpectDecodes();
}

TEST(DecodeStream, ShortMatchesOverEveryDistance) {
  Script s;
  s.Ordinary();
  s.Literals(RandomBytes(300, 9));
  std::mt19937 rng(9);
  for (std::uint32_t d = 1; d <= 256; ++d) {
    s.Mark("short " + std::to_string(d));
    s.Short(d);
    s.Literal(static_cast<std::uint8_t>(rng()));
  }
  s.ExpectDecodes();
}

TEST(DecodeStream, DistancesBeyondTheOutputCopyZeros) {
  Script s;
  s.Ordinary();
  s.Literals({7, 8, 9});
  s.Long(5, 100);
  s.Short(256);
  s.Literal(1);
  s.Long(12, 4);  // overlapping copy: repeats the last 4 bytes
  s.Long(30, 1000000);
  s.ExpectDecodes();
  for (std::size_t i = 3; i < 10; ++i) EXPECT_EQ(s.out[i], 0) << i;
}

// Every distance symbol at both ends of its range and every length index,
// over a prefix longer than the farthest distance; then matches at the
// farthest distance again and again.
TEST(DecodeStream, EveryDistanceAndLengthAcrossTheWindow) {
  ProgressLog log;
  Script s;
  s.Ordinary(FlatLengths(kMainSize), RandomLengths(kDistanceSize, 10, 12),
             RandomLengths(kLengthSize, 8, 13));
  s.Literals(RandomBytes(kWindowSize + 3000, 10));
  std::mt19937 rng(11);
  int lengthValue = 0;
  for (std::uint32_t value = 0; value < kWindowSize;) {
    const auto d = CodeDistanceValue(value);
    const std::uint32_t top = value + (1u << d.extraBits) - 1;
    for (std::uint32_t v : {value, top}) {
      const std::uint32_t distance = v + 1;
      s.Mark("long distance " + std::to_string(distance));
      s.Long(lengthValue + 3 + LongMatchIncrements(distance), distance);
      lengthValue = (lengthValue + 37) % 256;
      s.Literal(static_cast<std::uint8_t>(rng()));
    }
    value = top + 1;
  }
  // Both ends of every length index's range, at old distances.
  for (int v = 0; v < 256; ++v) {
    const auto c = CodeLengthValue(v);
    if (c.extra != 0 && c.extra != (1u << c.extraBits) - 1) continue;
    const int slot = static_cast<int>(rng() % 4);
    s.Mark("old length value " + std::to_string(v));
    s.Old(slot, v + 2 + stream_test::OldDistanceIncrements(s.Ring(slot)));
  }
  s.Mark("distance 1048576");
  for (int i = 0; i < 5000; ++i) {
    s.Long(260, kWindowSize);
    if (i % 97 == 0) s.Literal(static_cast<std::uint8_t>(i));
  }
  s.ExpectDecodes();
  EXPECT_EQ(log.Total(), s.out.size());
}

// The decoded bytes are told of in order, about every 1 MiB (once a chunk
// of steps ends past it) and at the end, each byte once.
TEST(DecodeStream, ReportedPieces) {
  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> pieces;
  };
  const auto bytes = RandomBytes(2200000, 14);
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {kWindowSize - 1, {kWindowSize - 1}},
      {kWindowSize, {kWindowSize}},
      {kWindowSize + 1, {kWindowSize, 1}},
      {2200000, {kWindowSize, kWindowSize, 2200000 - 2 * kWindowSize}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ProgressLog log;
    Script s;
    s.Ordinary();
    s.Literals(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size)));
    s.ExpectDecodes();
    // Literal steps: a chunk ends where the input needs a refill, so the
    // pieces end within a chunk's reach of each 1 MiB.
    const auto& pieces = log.Pieces();
    ASSERT_EQ(pieces.size(), c.pieces.size());
    EXPECT_EQ(log.Total(), c.size);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_GE(pieces[i], c.pieces[i]) << i;
      EXPECT_LT(pieces[i], c.pieces[i] + 10000) << i;
    }
  }
}

// A last match that runs past the block's end: the stream is not this
// image's, and the decoder says so; it writes nothing outside the block and
// tells of nothing from the last piece.
TEST(DecodeStream, FinalMatchPastTheOutputSizeIsDamaged) {
  for (std::size_t size : {std::size_t{100}, std::size_t{kWindowSize + 100}}) {
    SCOPED_TRACE(size);
    ProgressLog log;
    Script s;
    s.Ordinary();
    s.Literals(RandomBytes(size - 10, 15));
    s.Long(20, 30);
    const Decoded d = Unpack(s.w.Stored(), size);
    EXPECT_EQ(d.result, kUnpackDamaged);
    EXPECT_TRUE(d.guardsIntact);
    EXPECT_LE(log.Total(), size - 10);
    // With room for the whole match it decodes.
    const Decoded fits = Unpack(s.w.Stored(), size + 10);
    EXPECT_EQ(fits.result, kUnpackDecoded);
    EXPECT_TRUE(std::equal(fits.bytes.begin(), fits.bytes.end(), s.out.begin()));
  }
}

TEST(DecodeStream, MultimediaBlocksWithEachChannelCount) {
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    std::mt19937 rng(100 + channels);
    std::vector<std::vector<std::uint8_t>> tables;
    for (int c = 0; c < channels; ++c)
      tables.push_back(RandomLengths(kChannelSize, 12 + c % 3, 200 + c));
    Script s;
    s.Ordinary();
    s.Literals(RandomBytes(40, channels));
    s.Long(6, 17);
    s.Mark("first multimedia block");
    s.Multimedia(channels, tables);
    for (int i = 0; i < 301; ++i) s.Audio(static_cast<int>(rng() % 256));
    s.Mark("ordinary block between");
    s.Ordinary();
    s.Old(0, 5);  // the ring survived the multimedia block
    s.RepeatLast();
    s.Literals(RandomBytes(25, 300 + channels));
    s.Mark("second multimedia block");
    s.Multimedia(channels, tables);
    for (int i = 0; i < 200; ++i) s.Audio(static_cast<int>(rng() % 8));
    s.Mark("multimedia definition inside the block, keep flag set");
    s.Multimedia(channels, {}, true);
    for (int i = 0; i < 150; ++i) s.Audio(static_cast<int>(rng() % 256));
    s.Ordinary();
    s.Literal(1);
    s.ExpectDecodes();
  }
}

TEST(DecodeStream, ChannelPositionAcrossChannelCountChanges) {
  Script s;
  s.Ordinary();
  s.Literal(3);
  s.Multimedia(3, {RandomLengths(kChannelSize, 10, 1), RandomLengths(kChannelSize, 13, 2),
                   RandomLengths(kChannelSize, 15, 3)});
  std::vector<int> order;
  std::mt19937 rng(16);
  for (int i = 0; i < 7; ++i) {
    order.push_back(s.w.CurrentChannel());
    s.Audio(static_cast<int>(rng() % 256));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
  // At channel 1: four channels keep it, two keep it, one resets it.
  s.Multimedia(4);
  ASSERT_EQ(s.w.CurrentChannel(), 1);
  for (int i = 0; i < 5; ++i) s.Audio(static_cast<int>(rng() % 256));  // ends at channel 2
  s.Multimedia(2);
  ASSERT_EQ(s.w.CurrentChannel(), 0);
  s.Audio(9);
  s.Multimedia(2, {}, true);
  ASSERT_EQ(s.w.CurrentChannel(), 1);
  s.Audio(10);
  s.Multimedia(1);
  for (int i = 0; i < 40; ++i) s.Audio(static_cast<int>(rng() % 256));
  s.Multimedia(4);
  for (int i = 0; i < 70; ++i) s.Audio(static_cast<int>(rng() % 256));
  s.ExpectDecodes();
}

// Many definitions, alternating modes and keep flags, over a stream long
// enough that definitions straddle input refills.
TEST(DecodeStream, ManyTableDefinitions) {
  Script s;
  s.Ordinary();
  std::mt19937 rng(17);
  for (int block = 0; block < 120; ++block) {
    s.Mark("block " + std::to_string(block));
    const bool keep = block % 3 == 1;
    if (block % 4 == 3) {
      const int channels = 1 + static_cast<int>(rng() % 4);
      std::vector<std::vector<std::uint8_t>> tables;
      for (int c = 0; c < channels; ++c)
        tables.push_back(RandomLengths(kChannelSize, 9 + static_cast<int>(rng() % 7), rng()));
      s.Multimedia(channels, tables, keep);
      for (int i = 0; i < 60; ++i) s.Audio(static_cast<int>(rng() % 256));
    } else {
      s.Ordinary(RandomLengths(kMainSize, 9 + static_cast<int>(rng() % 7), rng()),
                 RandomLengths(kDistanceSize, 6 + static_cast<int>(rng() % 10), rng()),
                 RandomLengths(kLengthSize, 5 + static_cast<int>(rng() % 11), rng()), keep);
      for (int i = 0; i < 80; ++i) {
        switch (rng() % 6) {
          case 0: s.Long(3 + static_cast<int>(rng() % 200), 1 + rng() % 5000); break;
          case 1: s.Short(1 + rng() % 256); break;
          case 2: s.Old(static_cast<int>(rng() % 4), 4 + static_cast<int>(rng() % 100)); break;
          default: s.Literal(static_cast<std::uint8_t>(rng())); break;
        }
      }
    }
  }
  ASSERT_GT(s.w.Plain().size(), 3u * kInputBufferSize);
  s.ExpectDecodes();
}

TEST(DecodeStream, TrailingDefinitionAfterTheLastByteChangesNothing) {
  Script s;
  s.Ordinary();
  s.Literals(RandomBytes(500, 18));
  s.Long(40, 77);
  Script withTail = s;
  withTail.w.OrdinaryTables(RandomLengths(kMainSize, 12, 3));
  withTail.w.Literal(4);
  s.ExpectDecodes();
  withTail.ExpectDecodes();
}

// A damaged stream must end and stay inside the output block, whatever it
// decodes to.
TEST(DamagedStream, RandomBytesEndWithinTheBlock) {
  const std::size_t streamSizes[] = {0, 1, 3, 5, 100, 8191, 8192, 8193, 16353, 40000};
  const std::size_t outSizes[] = {0, 1, 1000, 300000, 2500000};
  std::uint32_t seed = 1;
  for (std::size_t streamSize : streamSizes) {
    for (std::size_t outSize : outSizes) {
      SCOPED_TRACE(std::to_string(streamSize) + " bytes into " + std::to_string(outSize));
      const Decoded d = Unpack(RandomBytes(streamSize, seed++), outSize);
      EXPECT_NE(d.result, kUnpackNoMemory);
      EXPECT_TRUE(d.guardsIntact);
    }
  }
}

TEST(DamagedStream, StreamsThatNeverProduceStillEnd) {
  // Only the repeat of the last match has a code: before any match it copies
  // nothing, and the zero bits after the definition decode to it forever.
  std::vector<std::uint8_t> onlyRepeat(kMainSize, 0);
  onlyRepeat[256] = 1;
  onlyRepeat[257] = 1;
  // Only the table-definition symbol: every step reads another definition.
  std::vector<std::uint8_t> onlyDefinitions(kMainSize, 0);
  onlyDefinitions[269] = 1;
  for (const auto& main : {onlyRepeat, onlyDefinitions}) {
    StreamWriter w;
    w.OrdinaryTables(main);
    for (std::size_t outSize : {std::size_t{1}, std::size_t{5000}, std::size_t{3000000}}) {
      const Decoded d = Unpack(w.Stored(), outSize);
      EXPECT_EQ(d.result, kUnpackDecoded);
      EXPECT_TRUE(d.guardsIntact);
    }
  }
}

TEST(DamagedStream, TruncatedStreamsEndWithinTheBlock) {
  Script small;
  small.Ordinary();
  std::mt19937 rng(19);
  for (int part = 0; part < 4; ++part) {
    for (int i = 0; i < 3000; ++i) {
      if (rng() % 3 == 0) small.Long(5 + static_cast<int>(rng() % 250), 1 + rng() % 20000);
      else small.Literal(static_cast<std::uint8_t>(rng()));
    }
    small.Multimedia(2 + part % 3);
    for (int i = 0; i < 500; ++i) small.Audio(static_cast<int>(rng() % 256));
    small.Ordinary();
  }
  small.ExpectDecodes();

  Script big;
  big.Ordinary();
  big.Literals(RandomBytes(1200000, 20));

  for (const Script* script : {&small, &big}) {
    const auto stored = script->w.Stored();
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{10},
                            std::size_t{8191}, std::size_t{8192}, std::size_t{8193},
                            std::size_t{16353}, stored.size() / 2, stored.size() - 1}) {
      if (cut >= stored.size()) continue;
      SCOPED_TRACE(cut);
      const std::vector<std::uint8_t> truncated(stored.begin(),
                                                stored.begin() + static_cast<std::ptrdiff_t>(cut));
      const Decoded d = Unpack(truncated, script->out.size());
      EXPECT_NE(d.result, kUnpackNoMemory);
      EXPECT_TRUE(d.guardsIntact);
    }
  }
}

}  // namespace
}  // namespace tavo
