// Descrambling reader, input buffer, bit reader and window flushing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "progress_log.h"
#include "unpack/stream_constants.h"
#include "progress/progress_meter.h"
#include "tests/stream_writer.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

using stream_test::Scramble;

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A fresh state reading the given stored bytes, as UnpackPayload sets it up.
std::unique_ptr<UnpackState> StateOver(const std::vector<std::uint8_t>& stored) {
  auto s = std::make_unique<UnpackState>();
  s->packedCursor = stored.data();
  s->packedEnd = stored.data() + stored.size();
  s->scrambleKey = kScrambleInitialKey;
  s->carryCount = 0;
  return s;
}

TEST(ScrambledInput, FixedVectorPinsKeyAndAddend) {
  // Two whole words and a two-byte tail, worked out by hand from the rule.
  const std::vector<std::uint8_t> plain = {0x11, 0x22, 0x33, 0x44, 0x55,
                                           0x66, 0x77, 0x88, 0x99, 0xAA};
  const std::vector<std::uint8_t> stored = {0x63, 0xD1, 0x5D, 0x78, 0x49,
                                            0x2D, 0xE2, 0x9E, 0x9B, 0x0D};
  EXPECT_EQ(Scramble(plain), stored);
  auto s = StateOver(stored);
  std::vector<std::uint8_t> out(16, 0xEE);
  ASSERT_EQ(ReadPackedBytes(*s, out.data(), 16), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10), plain);
}

TEST(ScrambledInput, DeliversExactlyThePlainBytesThenMinusOne) {
  for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 1001u, 1002u, 1003u, 8191u, 8192u}) {
    SCOPED_TRACE(size);
    const auto plain = RandomBytes(size, static_cast<std::uint32_t>(size));
    const auto stored = Scramble(plain);
    auto s = StateOver(stored);
    std::vector<std::uint8_t> out(kInputBufferSize + 8, 0xEE);
    ASSERT_EQ(ReadPackedBytes(*s, out.data(), kInputBufferSize), static_cast<int>(size));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(out[size], 0xEE) << "wrote past the delivered count";
    EXPECT_EQ(s->packedCursor, s->packedEnd);
    EXPECT_EQ(s->carryCount, 0);
    EXPECT_EQ(s->deliveredBytes, size);
    EXPECT_EQ(ReadPackedBytes(*s, out.data(), kInputBufferSize), -1);
    EXPECT_EQ(ReadPackedBytes(*s, out.data(), 8160), -1);
  }
}

TEST(ScrambledInput, ShortLastWordReadsNothingPastTheEnd) {
  for (std::size_t tail : {1u, 2u, 3u}) {
    SCOPED_TRACE(tail);
    const auto plain = RandomBytes(8 + tail, 7);
    // The stored bytes sit right before bytes that must never be read: any
    // read would show up as a wrong byte if it were mixed in.
    auto stored = Scramble(plain);
    std::vector<std::uint8_t> backing = stored;
    backing.push_back(0x5A);
    auto s = std::make_unique<UnpackState>();
    s->packedCursor = backing.data();
    s->packedEnd = backing.data() + stored.size();
    s->scrambleKey = kScrambleInitialKey;
    std::vector<std::uint8_t> out(16, 0);
    ASSERT_EQ(ReadPackedBytes(*s, out.data(), 16), static_cast<int>(8 + tail));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(s->packedCursor, backing.data() + stored.size());
  }
}

TEST(ScrambledInput, ChunkedRequestsJoinToTheStreamAndServeTheCarryFirst) {
  const auto plain = RandomBytes(203, 11);
  const auto stored = Scramble(plain);
  // Chunk sizes that cut words at every offset, including requests smaller
  // than what is already carried.
  const std::vector<int> chunks = {1, 2, 1, 5, 3, 7, 4, 1, 1, 1, 6, 9, 2, 13, 3, 1000};
  auto s = StateOver(stored);
  std::vector<std::uint8_t> joined;
  for (int chunk : chunks) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(chunk));
    const int got = ReadPackedBytes(*s, out.data(), chunk);
    if (got < 0) break;
    ASSERT_LE(got, chunk);
    joined.insert(joined.end(), out.begin(), out.begin() + got);
  }
  EXPECT_EQ(joined, plain);
  EXPECT_EQ(ReadPackedBytes(*s, joined.data(), 4), -1);
}

TEST(ScrambledInput, RequestSmallerThanCarryIsServedFromTheCarryAlone) {
  const auto plain = RandomBytes(12, 3);
  const auto stored = Scramble(plain);
  auto s = StateOver(stored);
  std::uint8_t out[8] = {};
  ASSERT_EQ(ReadPackedBytes(*s, out, 5), 5);  // second word cut after its first byte
  EXPECT_EQ(s->carryCount, 3);
  const auto* cursor = s->packedCursor;
  ASSERT_EQ(ReadPackedBytes(*s, out, 2), 2);
  EXPECT_EQ(out[0], plain[5]);
  EXPECT_EQ(out[1], plain[6]);
  EXPECT_EQ(s->carryCount, 1);
  EXPECT_EQ(s->packedCursor, cursor) << "a new word was taken while bytes were carried";
  ASSERT_EQ(ReadPackedBytes(*s, out, 8), 5);
  EXPECT_TRUE(std::equal(out, out + 5, plain.begin() + 7));
  EXPECT_EQ(s->deliveredBytes, 12u);
}

TEST(InputBuffer, FreshFillOfAnEmptyStreamGivesMinusOne) {
  const std::vector<std::uint8_t> stored;
  auto s = StateOver(stored);
  s->bytePos = 77;
  RefillInput(*s, true);
  EXPECT_EQ(s->inputCount, -1);
  EXPECT_EQ(s->bytePos, 0);
  // Never filled: the buffer reads as zeros.
  EXPECT_EQ(PeekBits(*s), 0u);
}

TEST(InputBuffer, FreshFillTakesAtMostOneBuffer) {
  const auto plain = RandomBytes(kInputBufferSize + 100, 5);
  const auto stored = Scramble(plain);
  auto s = StateOver(stored);
  RefillInput(*s, true);
  EXPECT_EQ(s->inputCount, kInputBufferSize);
  EXPECT_EQ(0, std::memcmp(s->inputBuffer, plain.data(), kInputBufferSize));
}

TEST(InputBuffer, RefillKeepsTheLast32BytesAndTheReadPosition) {
  const auto first = RandomBytes(kInputBufferSize, 21);
  const auto more = RandomBytes(100, 22);
  std::vector<std::uint8_t> plain = first;
  plain.insert(plain.end(), more.begin(), more.end());
  const auto stored = Scramble(plain);
  auto s = StateOver(stored);
  RefillInput(*s, true);
  ASSERT_EQ(s->inputCount, kInputBufferSize);

  s->bytePos = 8170;
  s->bitPos = 5;
  const std::uint32_t before = PeekBits(*s);
  RefillInput(*s, false);
  EXPECT_EQ(s->bytePos, 8170 % 32);
  EXPECT_EQ(s->bitPos, 5);
  EXPECT_EQ(PeekBits(*s), before);
  EXPECT_EQ(s->inputCount, 32 + 100);
  EXPECT_EQ(0, std::memcmp(s->inputBuffer, first.data() + 8160, 32));
  EXPECT_EQ(0, std::memcmp(s->inputBuffer + 32, more.data(), 100));
  // Bytes past the new data keep their old contents.
  EXPECT_EQ(0, std::memcmp(s->inputBuffer + 132, first.data() + 132, kInputBufferSize - 132));

  // The stream is now exhausted: the tail still moves down, and inputCount
  // becomes the read position.
  s->bytePos = 8190;
  const std::vector<std::uint8_t> tail(s->inputBuffer + 8160, s->inputBuffer + 8192);
  RefillInput(*s, false);
  EXPECT_EQ(s->bytePos, 8190 % 32);
  EXPECT_EQ(s->inputCount, 8190 % 32);
  EXPECT_EQ(0, std::memcmp(s->inputBuffer, tail.data(), 32));
}

TEST(BitReader, ReadsMatchABitByBitModelAcrossByteBoundaries) {
  const auto bytes = RandomBytes(600, 99);
  auto bitAt = [&](std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; };
  auto s = std::make_unique<UnpackState>();
  std::memcpy(s->inputBuffer, bytes.data(), bytes.size());
  std::mt19937 rng(1234);
  std::size_t position = 0;
  while (position + 32 < bytes.size() * 8) {
    std::uint32_t expected16 = 0;
    for (int i = 0; i < 16; ++i) expected16 = expected16 << 1 | bitAt(position + i);
    ASSERT_EQ(PeekBits(*s), expected16) << "at bit " << position;
    const int n = 1 + static_cast<int>(rng() % 16);
    if (rng() % 2) {
      ASSERT_EQ(ReadBits(*s, n), expected16 >> (16 - n)) << "at bit " << position << " n " << n;
    } else {
      SkipBits(*s, n);
    }
    position += static_cast<std::size_t>(n);
    ASSERT_EQ(static_cast<std::size_t>(s->bytePos), position / 8);
    ASSERT_EQ(static_cast<std::size_t>(s->bitPos), position % 8);
  }
}

TEST(BitReader, SkipOfZeroBitsMovesNothing) {
  auto s = std::make_unique<UnpackState>();
  s->bytePos = 3;
  s->bitPos = 6;
  SkipBits(*s, 0);
  EXPECT_EQ(s->bytePos, 3);
  EXPECT_EQ(s->bitPos, 6);
}

using tavo_test::ProgressLog;

struct FlushFixture : ::testing::Test {
  void SetUp() override {
    window = std::make_unique<std::uint8_t[]>(kWindowSize);
    const auto content = RandomBytes(kWindowSize, 42);
    std::memcpy(window.get(), content.data(), kWindowSize);
    s = std::make_unique<UnpackState>();
    s->window = window.get();
    s->placed = &tavo_test::ProgressLog::Placed;
  }
  void Output(std::size_t size) {
    backing.assign(size + 2 * kGuard, 0xA7);
    s->outCursor = backing.data() + kGuard;
    s->outEnd = s->outCursor + size;
  }
  std::vector<std::uint8_t> Written() const {
    return std::vector<std::uint8_t>(backing.begin() + kGuard,
                                     backing.begin() + (s->outCursor - backing.data()));
  }
  bool GuardsIntact() const {
    const std::size_t n = backing.size();
    for (std::size_t i = 0; i < kGuard; ++i)
      if (backing[i] != 0xA7 || backing[n - 1 - i] != 0xA7) return false;
    return true;
  }
  std::vector<std::uint8_t> WindowRange(std::uint32_t from, std::uint32_t to) const {
    return std::vector<std::uint8_t>(window.get() + from, window.get() + to);
  }

  static constexpr std::size_t kGuard = 64;
  std::unique_ptr<std::uint8_t[]> window;
  std::unique_ptr<UnpackState> s;
  std::vector<std::uint8_t> backing;
};

TEST_F(FlushFixture, UnwrappedFlushWritesOnePiece) {
  ProgressLog log;
  Output(5000);
  s->flushedPos = 1000;
  s->windowPos = 4000;
  FlushWindow(*s);
  EXPECT_EQ(Written(), WindowRange(1000, 4000));
  EXPECT_EQ(log.Pieces(), (std::vector<std::uint32_t>{3000}));
  EXPECT_EQ(s->flushedPos, 4000u);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(FlushFixture, WrappedFlushWritesTheTailThenTheHead) {
  ProgressLog log;
  Output(0x300);
  s->flushedPos = kWindowSize - 0x100;
  s->windowPos = 0x180;
  FlushWindow(*s);
  auto expected = WindowRange(kWindowSize - 0x100, kWindowSize);
  const auto head = WindowRange(0, 0x180);
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(log.Pieces(), (std::vector<std::uint32_t>{0x100, 0x180}));
  EXPECT_EQ(s->flushedPos, 0x180u);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(FlushFixture, WindowPosAtTheWindowSizeFlushesUpToTheEnd) {
  ProgressLog log;
  Output(100);
  s->flushedPos = kWindowSize - 100;
  s->windowPos = kWindowSize;
  FlushWindow(*s);
  EXPECT_EQ(Written(), WindowRange(kWindowSize - 100, kWindowSize));
  EXPECT_EQ(log.Total(), 100u);
}

TEST_F(FlushFixture, PiecePastOutEndIsRefusedWholeAndFlushedPosStillMoves) {
  ProgressLog log;
  Output(2999);
  s->flushedPos = 1000;
  s->windowPos = 4000;
  FlushWindow(*s);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(log.Total(), 0u);
  EXPECT_TRUE(log.Pieces().empty());
  EXPECT_EQ(s->flushedPos, 4000u);
  EXPECT_TRUE(GuardsIntact());
  for (std::size_t i = 0; i < 2999; ++i) ASSERT_EQ(backing[kGuard + i], 0xA7);
}

TEST_F(FlushFixture, WrappedFlushWithRoomForTheTailOnly) {
  ProgressLog log;
  Output(0x100 + 0x17F);
  s->flushedPos = kWindowSize - 0x100;
  s->windowPos = 0x180;
  FlushWindow(*s);
  EXPECT_EQ(Written(), WindowRange(kWindowSize - 0x100, kWindowSize));
  EXPECT_EQ(log.Pieces(), (std::vector<std::uint32_t>{0x100}));
  EXPECT_EQ(s->flushedPos, 0x180u);
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(FlushFixture, OutputOfExactlyTheBlockSizeFillsIt) {
  ProgressLog log;
  Output(777);
  s->flushedPos = 0;
  s->windowPos = 777;
  FlushWindow(*s);
  EXPECT_EQ(s->outCursor, s->outEnd);
  EXPECT_EQ(Written(), WindowRange(0, 777));
  EXPECT_TRUE(GuardsIntact());
  // Nothing new: an empty flush writes nothing and reports nothing.
  FlushWindow(*s);
  EXPECT_EQ(log.Pieces(), (std::vector<std::uint32_t>{777}));
}

TEST_F(FlushFixture, WriteOutputReturnsCountOrMinusOne) {
  Output(10);
  const std::uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(WriteOutput(*s, data, 11), -1);
  EXPECT_EQ(WriteOutput(*s, data, 4), 4);
  EXPECT_EQ(WriteOutput(*s, data, 7), -1);
  EXPECT_EQ(WriteOutput(*s, data + 4, 6), 6);
  EXPECT_EQ(Written(), std::vector<std::uint8_t>(data, data + 10));
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(FlushFixture, ResetClearsWhatAFreshStreamNeedsAndKeepsTheRest) {
  s->bitPos = 3;
  s->bytePos = 99;
  s->channelPredictors[2].weight3 = 5;
  s->currentChannel = 2;
  s->lastAudioDelta = -7;
  s->oldDistances[1] = 1234;
  s->oldDistanceCount = 9;
  s->lastLength = 17;
  s->lastDistance = 4;
  s->keptLengths[1027] = 6;
  s->flushedPos = 10;
  s->windowPos = 20;
  s->channelCount = 3;
  s->audioMode = true;
  s->scrambleKey = 0x12345678;
  s->mainTable.limit[3] = 0x4000;
  ResetUnpackState(*s);
  EXPECT_EQ(s->bitPos, 0);
  EXPECT_EQ(s->bytePos, 0);
  EXPECT_EQ(s->channelPredictors[2].weight3, 0);
  EXPECT_EQ(s->currentChannel, 0u);
  EXPECT_EQ(s->lastAudioDelta, 0);
  EXPECT_EQ(s->oldDistances[1], 0u);
  EXPECT_EQ(s->oldDistanceCount, 0u);
  EXPECT_EQ(s->lastLength, 0);
  EXPECT_EQ(s->lastDistance, 0u);
  EXPECT_EQ(s->keptLengths[1027], 0);
  EXPECT_EQ(s->flushedPos, 0u);
  EXPECT_EQ(s->windowPos, 0u);
  for (std::uint32_t i = 0; i < kWindowSize; i += 4099) ASSERT_EQ(window[i], 0);
  EXPECT_EQ(window[kWindowSize - 1], 0);
  // Set again by the table read that follows.
  EXPECT_EQ(s->channelCount, 3u);
  EXPECT_TRUE(s->audioMode);
  EXPECT_EQ(s->scrambleKey, 0x12345678u);
  EXPECT_EQ(s->mainTable.limit[3], 0x4000u);
}

}  // namespace
}  // namespace tavo
