// Descrambling reader, input buffer and bit reader.
#include <algorithm>
#include <cstring>

#include "unpack/stream_constants.h"
#include "unpack/unpack_state.h"

namespace tavo {

namespace {

int ReadPackedRange(UnpackState& s, std::uint8_t* destination, int count);

// Moves the unread staged bytes to the front, fills the rest from the source
// and shows whole words of them (all of them once the source is dry).
void TopUpStaging(UnpackState& s) {
  const std::uint8_t* const filledEnd = s.staging + s.stagingFilled;
  const std::size_t unread = static_cast<std::size_t>(filledEnd - s.packedCursor);
  std::memmove(s.staging, s.packedCursor, unread);
  s.stagingFilled = unread;
  while (!s.sourceDry && s.stagingFilled < s.stagingSize) {
    const std::size_t got =
        s.source(s.sourceContext, s.staging + s.stagingFilled, s.stagingSize - s.stagingFilled);
    if (got == 0) s.sourceDry = true;
    s.stagingFilled += got;
  }
  s.packedCursor = s.staging;
  const std::size_t shown = s.sourceDry ? s.stagingFilled : s.stagingFilled / 4 * 4;
  s.packedEnd = s.staging + shown;
}

}  // namespace

int ReadPackedBytes(UnpackState& s, std::uint8_t* destination, int count) {
  if (s.source == nullptr) return ReadPackedRange(s, destination, count);
  // Piecewise: the range shown holds whole words, so reading it is the same
  // as reading the whole stream, word boundaries and carried bytes alike.
  int delivered = 0;
  while (delivered < count) {
    if (s.carryCount == 0 && s.packedEnd - s.packedCursor < 4 && !s.sourceDry) TopUpStaging(s);
    const int got = ReadPackedRange(s, destination + delivered, count - delivered);
    if (got < 0) break;
    delivered += got;
    if (s.packedCursor == s.packedEnd && s.sourceDry && s.carryCount == 0) break;
  }
  return delivered > 0 ? delivered : -1;
}

namespace {

int ReadPackedRange(UnpackState& s, std::uint8_t* destination, int count) {
  int delivered = 0;
  while (delivered < count && s.carryCount > 0) {
    destination[delivered++] = s.carryWord[4 - s.carryCount];
    s.carryCount -= 1;
  }
  // Whole words that fit whole go straight to the destination.
  if (s.carryCount == 0) {
    std::uint32_t key = s.scrambleKey;
    const std::uint8_t* cursor = s.packedCursor;
    // Counted beforehand: the byte stores below could be to anything, so a
    // bound read from `s` would be read again after each of them.
    const std::ptrdiff_t available = (s.packedEnd - cursor) / 4;
    const int wanted = (count - delivered) / 4;
    const int words = available < wanted ? static_cast<int>(available) : wanted;
    std::uint8_t* out = destination + delivered;
    for (int w = 0; w < words; ++w) {
      const std::uint32_t stored = static_cast<std::uint32_t>(cursor[0]) |
                                   static_cast<std::uint32_t>(cursor[1]) << 8 |
                                   static_cast<std::uint32_t>(cursor[2]) << 16 |
                                   static_cast<std::uint32_t>(cursor[3]) << 24;
      const std::uint32_t plain = stored ^ key;
      key = stored + kScrambleAddend;
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(plain >> (8 * i));
      cursor += 4;
      out += 4;
    }
    delivered += 4 * words;
    s.scrambleKey = key;
    s.packedCursor = cursor;
  }
  while (delivered < count && s.packedCursor < s.packedEnd) {
    const auto available = static_cast<std::size_t>(s.packedEnd - s.packedCursor);
    const int wordSize = available >= 4 ? 4 : static_cast<int>(available);
    std::uint8_t word[4];
    if (wordSize == 4) {
      const std::uint32_t stored = static_cast<std::uint32_t>(s.packedCursor[0]) |
                                   static_cast<std::uint32_t>(s.packedCursor[1]) << 8 |
                                   static_cast<std::uint32_t>(s.packedCursor[2]) << 16 |
                                   static_cast<std::uint32_t>(s.packedCursor[3]) << 24;
      const std::uint32_t plain = stored ^ s.scrambleKey;
      s.scrambleKey = stored + kScrambleAddend;
      for (int i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(plain >> (8 * i));
    } else {
      // A short last word takes the key's low-order bytes, first byte first.
      for (int i = 0; i < wordSize; ++i)
        word[i] = static_cast<std::uint8_t>(s.packedCursor[i] ^ (s.scrambleKey >> (8 * i)));
    }
    s.packedCursor += wordSize;

    const int taken = std::min(wordSize, count - delivered);
    std::memcpy(destination + delivered, word, static_cast<std::size_t>(taken));
    delivered += taken;
    const int rest = wordSize - taken;
    if (rest > 0) {
      std::memcpy(s.carryWord + 4 - rest, word + taken, static_cast<std::size_t>(rest));
      s.carryCount = rest;
    }
  }
  s.deliveredBytes += static_cast<std::uint64_t>(delivered);
  return delivered > 0 ? delivered : -1;
}

}  // namespace

void RefillInput(UnpackState& s, bool fresh) {
  if (fresh) {
    s.bufferStreamOffset = 0;
    s.bytePos = 0;
    s.inputCount = ReadPackedBytes(s, s.inputBuffer, kInputBufferSize);
    return;
  }
  constexpr int keepFrom = kInputBufferSize - kInputCarry;
  std::memmove(s.inputBuffer, s.inputBuffer + keepFrom, kInputCarry);
  s.bufferStreamOffset += keepFrom;
  s.bytePos %= kInputCarry;
  const int got = ReadPackedBytes(s, s.inputBuffer + kInputCarry, keepFrom);
  s.inputCount = got > 0 ? got + kInputCarry : s.bytePos;
}

std::uint32_t PeekBits(const UnpackState& s) {
  const std::uint8_t* p = s.inputBuffer + s.bytePos;
  const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) << 16 |
                             static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  return (bits >> (8 - s.bitPos)) & 0xFFFF;
}

void SkipBits(UnpackState& s, int n) {
  const int total = s.bitPos + n;
  s.bytePos += total / 8;
  s.bitPos = total % 8;
}

std::uint32_t ReadBits(UnpackState& s, int n) {
  const std::uint32_t value = PeekBits(s) >> (16 - n);
  SkipBits(s, n);
  return value;
}

}  // namespace tavo
