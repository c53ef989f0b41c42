// Descrambling reader, input buffer and bit reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "unpack/stream_constants.h"
#include "tests/stream_writer.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

using stream_test::Scramble;

// The same seed gives the same bytes on each run and platform, since the output sequence of
// std::mt19937 is fixed by the standard, so a failure can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A fresh state reading the given stored bytes, as UnpackPayload sets it up.
std::unique_ptr<UnpackState> StateOver(const std::vector<std::uint8_t>& stored) {
  auto s = std::make_unique<UnpackState>();
  // The state borrows these pointers, so the caller's vector must outlive the state and must not
  // be resized meanwhile. The tests therefore keep the stored bytes in a named variable rather
  // than passing a temporary.
  s->packedCursor = stored.data();
  s->packedEnd = stored.data() + stored.size();
  s->scrambleKey = kScrambleInitialKey;
  s->carryCount = 0;
  return s;
}

// Both directions are compared with literal bytes. The tests that scramble and read back would
// still pass if writer and reader changed in the same way; this one would not.
TEST(ScrambledInput, FixedVectorPinsKeyAndAddend) {
  // Two whole words and a two-byte tail, worked out by hand from the rule.
  const std::vector<std::uint8_t> plain = {0x11, 0x22, 0x33, 0x44, 0x55,
                                           0x66, 0x77, 0x88, 0x99, 0xAA};
  const std::vector<std::uint8_t> stored = {0x63, 0xD1, 0x5D, 0x78, 0x49,
                                            0x2D, 0xE2, 0x9E, 0x9B, 0x0D};
  EXPECT_EQ(Scramble(plain), stored);
  auto s = StateOver(stored);
  std::vector<std::uint8_t> out(16, 0xEE);
  // Sixteen bytes are asked for and ten exist, so the count returned is what was delivered, not
  // what was requested.
  ASSERT_EQ(ReadPackedBytes(*s, out.data(), 16), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 10), plain);
}

TEST(ScrambledInput, DeliversExactlyThePlainBytesThenMinusOne) {
  // Sizes 1 to 8 end at each offset within the first two words, 1001 to 1003 leave tails of one,
  // two and three bytes after many words, and 8191 and 8192 do the same for a long stream.
  for (std::size_t size : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 1001u, 1002u, 1003u, 8191u, 8192u}) {
    SCOPED_TRACE(size);
    const auto plain = RandomBytes(size, static_cast<std::uint32_t>(size));
    const auto stored = Scramble(plain);
    auto s = StateOver(stored);
    // The eight spare bytes keep out[size] inside the vector even when the stream fills the whole
    // request.
    std::vector<std::uint8_t> out(kInputBufferSize + 8, 0xEE);
    ASSERT_EQ(ReadPackedBytes(*s, out.data(), kInputBufferSize), static_cast<int>(size));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(out[size], 0xEE) << "wrote past the delivered count";
    EXPECT_EQ(s->packedCursor, s->packedEnd);
    EXPECT_EQ(s->carryCount, 0);
    EXPECT_EQ(s->deliveredBytes, size);
    // The end is reported as -1 rather than 0, and asking again, with another size too, gives the
    // same answer.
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
    // Both pointers are taken after the push_back, which may move the vector's storage. The end
    // comes from stored.size(), so the extra byte lies just outside the stream.
    s->packedCursor = backing.data();
    s->packedEnd = backing.data() + stored.size();
    s->scrambleKey = kScrambleInitialKey;
    std::vector<std::uint8_t> out(16, 0);
    ASSERT_EQ(ReadPackedBytes(*s, out.data(), 16), static_cast<int>(8 + tail));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(s->packedCursor, backing.data() + stored.size());
  }
}

// The first fifteen requests add up to 59 bytes, so the last one, for 1000, gets the remaining 144
// of the 203. The first four show the carry at work: 1 leaves three bytes of the word, 2 leaves
// one, 1 uses it up, and 5 starts on a new word.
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
  // Eight are asked for, but only the one carried byte and the last word of four are left, which
  // makes five.
  ASSERT_EQ(ReadPackedBytes(*s, out, 8), 5);
  EXPECT_TRUE(std::equal(out, out + 5, plain.begin() + 7));
  EXPECT_EQ(s->deliveredBytes, 12u);
}

TEST(InputBuffer, FreshFillOfAnEmptyStreamGivesMinusOne) {
  const std::vector<std::uint8_t> stored;
  auto s = StateOver(stored);
  // A stale position, to show that a fresh fill resets it even when no data arrives.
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

  // Since 8170 is 255 * 32 + 10, the byte to be read next is number 10 of the 32 that are kept,
  // and it must be found at index 10 afterwards. The bits peeked before and after must agree for
  // the same reason.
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
  // Copied before the refill, which overwrites the front of the buffer with these bytes.
  const std::vector<std::uint8_t> tail(s->inputBuffer + 8160, s->inputBuffer + 8192);
  RefillInput(*s, false);
  EXPECT_EQ(s->bytePos, 8190 % 32);
  // Both values are 30 here.
  EXPECT_EQ(s->inputCount, 8190 % 32);
  EXPECT_EQ(0, std::memcmp(s->inputBuffer, tail.data(), 32));
}

TEST(BitReader, ReadsMatchABitByBitModelAcrossByteBoundaries) {
  const auto bytes = RandomBytes(600, 99);
  // The model numbers bits from the top of each byte: bit 10 is in byte 1, shifted down by 5.
  auto bitAt = [&](std::size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; };
  auto s = std::make_unique<UnpackState>();
  // The buffer is filled directly, so only the bit reader is under test and not the descrambling.
  std::memcpy(s->inputBuffer, bytes.data(), bytes.size());
  std::mt19937 rng(1234);
  std::size_t position = 0;
  // Stopping 32 bits before the end keeps the model's 16-bit look-ahead inside the bytes.
  while (position + 32 < bytes.size() * 8) {
    std::uint32_t expected16 = 0;
    for (int i = 0; i < 16; ++i) expected16 = expected16 << 1 | bitAt(position + i);
    ASSERT_EQ(PeekBits(*s), expected16) << "at bit " << position;
    const int n = 1 + static_cast<int>(rng() % 16);
    if (rng() % 2) {
      // A read returns the top n of the 16 bits peeked: with 0xB3C5 and n = 4 it gives 0xB.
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
  // Neither value is zero, so a reset or a step to the next byte would show.
  s->bytePos = 3;
  s->bitPos = 6;
  SkipBits(*s, 0);
  EXPECT_EQ(s->bytePos, 3);
  EXPECT_EQ(s->bitPos, 6);
}

}  // namespace
}  // namespace tavo
