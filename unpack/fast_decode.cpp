// The fast decoding loop. It makes the same steps as DecodeStream, in the
// same order, with refills, flushes and the overrun stop at the same points,
// so window, output and progress reports come out identical; only the way a
// step reads its bits and copies its bytes differs:
//  - steps run in chunks, as many as surely find nothing to do at their
//    tops (refill, overrun stop, flush, window wrap, end), which are checked
//    in full only between chunks; audio bytes run in the same way;
//  - within a chunk the bits stay in a 64-bit register that every step tops
//    up with eight buffer bytes, without a test;
//  - symbols decode through the lookup tables, the ladder only behind them;
//  - matches copy in 16- or 8-byte chunks when the chunks cannot overlap and
//    neither source nor destination wraps around the window's end, short
//    ones (2..7 bytes) apart from their source as two overlapping chunks;
//  - the multimedia predictor works in vector lanes (audio_run.h);
//  - state that only table reads and flushes change is kept in locals.
#include <cstring>

#include "unpack/audio_run.h"
#include "unpack/audio_step.h"
#include "unpack/stream_tables.h"
#include "unpack/symbol_decode.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

// Must match the plain loop's stop for a stream that runs past its input.
constexpr std::int64_t kOverrunMargin = 8192;
// Most bits an ordinary step reads: main symbol, length bits, distance
// symbol, distance bits.
constexpr std::uint32_t kMaxStepBits = 15 + 5 + 15 + 16;

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#else
  std::uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = r << 8 | p[i];
  return r;
#endif
}

// The reading side of a chunk of steps: the bits stay in the register from
// step to step, and each step's top tops it up without a test
// by putting the next eight buffer bytes in below the valid bits and moving
// on by the whole bytes that fitted, which leaves 56 to 63 valid bits: more
// than a step reads. The bits below the valid ones are the stream's own, so
// the next top-up puts in the same values there. Within a chunk the buffer
// does not change, so the register holds what the buffer holds.
struct RegisterBits {
  const std::uint8_t* buffer;
  const std::uint8_t* next;  // the first byte not yet in the register
  std::uint64_t bits = 0;    // left-aligned; `avail` of them valid
  int avail = 0;

  RegisterBits(const std::uint8_t* buf, std::uint32_t pos) : buffer(buf), next(buf + (pos >> 3)) {
    TopUp();
    Skip(static_cast<int>(pos & 7));
  }
  std::uint32_t Position() const {
    return static_cast<std::uint32_t>(next - buffer) * 8 - static_cast<std::uint32_t>(avail);
  }
  // Reads bytes up to 15 past the position's byte; needs avail <= 63.
  void TopUp() {
    bits |= LoadBigEndian64(next) >> avail;
    next += (63 - avail) >> 3;
    avail |= 56;
  }
  void Skip(int n) {
    bits <<= n;
    avail -= n;
  }
  // n in 0..16; a width of 0 reads nothing.
  std::uint32_t Take(int n) {
    const std::uint32_t v = static_cast<std::uint32_t>((bits >> 1) >> (63 - n));
    Skip(n);
    return v;
  }
  std::uint32_t Symbol(const DecodeTable& table) {
    return Symbol(table, static_cast<std::uint32_t>(bits >> 48));
  }
  // With the 16 bits at the position taken beforehand.
  std::uint32_t Symbol(const DecodeTable& table, std::uint32_t peek) {
    const PeekDecode d = DecodePeekLookup(table, peek);
    Skip(d.length);
    return d.symbol;
  }
};
// A long match tops up again after its first 20 bits.
static_assert(kStepRefillAbove + 18 < kInputBufferSize,
              "a top-up at a step's top stays inside the input buffer");

// window[dst + i] = window[src + i] for i in 0..length-1 with the result of
// a byte-by-byte copy, for a source `distance` bytes behind the destination
// (or wholly apart from it) and neither range past the window's end. A chunk
// never reads bytes the same chunk writes, and the last chunk ends exactly
// at the match's end (it may redo bytes already final, from final sources),
// so nothing past the match is touched.
inline void CopyInside(std::uint8_t* window, std::uint32_t dst, std::uint32_t src,
                       std::uint32_t length, std::uint32_t distance) {
  std::uint8_t* d = window + dst;
  const std::uint8_t* s = window + src;
  if (distance >= 16 && length >= 16) {
    std::uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
      std::uint8_t chunk[16];
      std::memcpy(chunk, s + i, 16);
      std::memcpy(d + i, chunk, 16);
    }
    if (i < length) {
      std::uint8_t chunk[16];
      std::memcpy(chunk, s + length - 16, 16);
      std::memcpy(d + length - 16, chunk, 16);
    }
  } else if (distance >= 8 && length >= 8) {
    std::uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + i, 8);
      std::memcpy(d + i, &chunk, 8);
    }
    if (i < length) {
      std::uint64_t chunk;
      std::memcpy(&chunk, s + length - 8, 8);
      std::memcpy(d + length - 8, &chunk, 8);
    }
  } else if (distance >= length && length >= 2) {
    // Short and apart (length 2..7): two chunks that overlap each other in
    // the destination but read no byte the copy writes.
    if (length >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + length - 4, 4);
      std::memcpy(d, &head, 4);
      std::memcpy(d + length - 4, &tail, 4);
    } else {
      std::uint16_t head, tail;
      std::memcpy(&head, s, 2);
      std::memcpy(&tail, s + length - 2, 2);
      std::memcpy(d, &head, 2);
      std::memcpy(d + length - 2, &tail, 2);
    }
  } else if (distance == 1) {
    std::memset(d, *s, length);
  } else {
    for (std::uint32_t i = 0; i < length; ++i) d[i] = s[i];
  }
}

}  // namespace

void DecodeStreamFast(UnpackState& s, std::uint8_t* window) {
  StartStream(s, window);

  // The read position in bits (bytePos * 8 + bitPos); the bits themselves
  // are read by the chunks of steps below.
  std::uint32_t inPos = static_cast<std::uint32_t>(s.bytePos) * 8 + static_cast<std::uint32_t>(s.bitPos);
  auto storeCursor = [&] {
    s.bytePos = static_cast<std::int32_t>(inPos >> 3);
    s.bitPos = static_cast<std::int32_t>(inPos & 7);
  };
  auto loadCursor = [&] {
    inPos = static_cast<std::uint32_t>(s.bytePos) * 8 + static_cast<std::uint32_t>(s.bitPos);
  };
  // Byte position past which the top of a step has work to do: a refill, or
  // the stop of a stream that ran too far past its input.
  std::int64_t overrunAbove = 0;
  std::uint32_t quietAbove = 0;
  auto updateLimits = [&] {
    overrunAbove = static_cast<std::int64_t>(s.deliveredBytes) + kOverrunMargin -
                   static_cast<std::int64_t>(s.bufferStreamOffset);
    const std::int64_t limit = overrunAbove < kStepRefillAbove ? overrunAbove : kStepRefillAbove;
    quietAbove = limit < 0 ? 0 : static_cast<std::uint32_t>(limit);
  };
  updateLimits();
  // A negative limit stops at once; the quiet check below then must not pass.
  const auto mustStop = [&](std::uint32_t bytePos) {
    return static_cast<std::int64_t>(bytePos) > overrunAbove;
  };

  std::uint32_t pos = 0;  // windowPos
  // Copies of state fields that only flushes and table reads change: the
  // window's byte stores may alias anything, so fields read through `s`
  // would be loaded again after every one.
  std::uint32_t flushed = s.flushedPos;
  bool audio = s.audioMode;
  std::uint32_t channel = s.currentChannel;
  std::uint32_t channels = s.channelCount;
  const auto flushDue = [&] {
    return ((flushed - pos) & kWindowMask) < kFlushRoom && flushed != pos;
  };
  std::int32_t left = s.bytesLeft;
  std::uint32_t ring[4] = {0, 0, 0, 0};
  std::uint32_t ringCount = 0;
  std::uint32_t lastDistance = 0;
  std::int32_t lastLength = 0;

  auto copyMatch = [&](std::uint32_t length, std::uint32_t distance) {
    ring[ringCount & 3] = distance;
    ringCount += 1;
    lastDistance = distance;
    lastLength = static_cast<std::int32_t>(length);
    left -= static_cast<std::int32_t>(length);
    const std::uint32_t src = (pos - distance) & kWindowMask;
    if (src == pos) {
      // Distance 0 or a whole window: every byte is copied onto itself.
    } else if (src < pos && pos + length <= kWindowSize) {
      CopyInside(window, pos, src, length, distance);
    } else if (src >= pos + length && src + length <= kWindowSize) {
      // The source lies a lap back, past the destination's end: disjoint.
      CopyInside(window, pos, src, length, kWindowSize);
    } else {
      std::uint32_t p = pos;
      for (std::uint32_t i = 0; i < length; ++i) {
        window[p] = window[(p - distance) & kWindowMask];
        p = (p + 1) & kWindowMask;
      }
    }
    pos = (pos + length) & kWindowMask;
  };

  const DecodeTable& mainTable = s.mainTable;
  // Set by a table definition symbol; the definition is read at the top of
  // the next step, before anything else there (the symbol changes no count).
  bool tablesDue = false;
  while (left >= 0) {
    if (tablesDue) {
      tablesDue = false;
      storeCursor();
      s.currentChannel = channel;
      ReadCodeTables(s);
      loadCursor();
      audio = s.audioMode;
      channel = s.currentChannel;
      channels = s.channelCount;
    }
    pos &= kWindowMask;
    std::uint32_t bytePos = inPos >> 3;
    if (bytePos > quietAbove) {
      if (bytePos > static_cast<std::uint32_t>(kStepRefillAbove)) {
        storeCursor();
        RefillInput(s, false);
        loadCursor();
        updateLimits();
        bytePos = inPos >> 3;
      }
      if (mustStop(bytePos)) break;
    }
    if (flushDue()) {
      s.windowPos = pos;
      FlushWindow(s);
      flushed = s.flushedPos;
    }

    if (audio) {
      // A run of audio steps. The top-of-step work above is due again only
      // when the input position passes quietAbove, when the output would
      // come within kFlushRoom of the flushed position or reach the window's
      // end, or when the byte budget runs out; `steps` counts the steps
      // before the first of the last three. The predictors and the shared
      // delta live in locals for the run, out of reach of the window's
      // stores.
      const std::uint32_t room = flushed == pos ? kWindowSize : ((flushed - pos) & kWindowMask);
      std::uint32_t steps = room - kFlushRoom + 1;
      if (kWindowSize - pos < steps) steps = kWindowSize - pos;
      if (static_cast<std::uint32_t>(left) + 1u < steps) steps = static_cast<std::uint32_t>(left) + 1u;
      std::int32_t delta = s.lastAudioDelta;
      bool tables = false;
      std::uint32_t done = 0;
#if defined(TAVO_AUDIO_RUN)
      AudioRunChannel pred[4];
      for (std::uint32_t c = 0; c < channels; ++c) pred[c] = LoadAudioRun(s.channelPredictors[c]);
#else
      ChannelPredictor pred[4];
      for (std::uint32_t c = 0; c < channels; ++c) pred[c] = s.channelPredictors[c];
#endif
      // A step reads at most kMaxCodeLength bits, so the input position
      // needs checking only after as many steps as surely stay below
      // quietAbove.
      const std::uint32_t inputEnd = quietAbove * 8 + 7;
      while (true) {
        std::uint32_t chunk = steps - done;
        const std::uint32_t sure = (inputEnd - inPos) / kMaxCodeLength + 1;
        if (sure < chunk) chunk = sure;
        done += chunk;
        RegisterBits r(s.inputBuffer, inPos);
        // One audio byte of channel c from its symbol; false for the channel
        // tables' symbol, which ends the run.
        auto audioByteOf = [&](std::uint32_t c, std::uint32_t peek) {
          const std::uint32_t symbol = r.Symbol(s.channelTables[c], peek);
          if (symbol == kSymbolChannelTables) return false;
#if defined(TAVO_AUDIO_RUN)
          window[pos] = AudioRunStep(pred[c], delta, static_cast<std::int32_t>(symbol));
#else
          window[pos] = AudioByteStep(pred[c], delta, static_cast<std::int32_t>(symbol));
#endif
          pos += 1;
          return true;
        };
        auto audioByte = [&](std::uint32_t peek) {
          if (!audioByteOf(channel, peek)) return false;
          channel += 1;
          if (channel == channels) channel = 0;
          return true;
        };
        // Two bytes to a top-up: it leaves at least 56 bits, the two symbols
        // take at most 30, and the next pair's first look-up needs 16 of the
        // rest, so it need not wait for the top-up either. Two channels (16-bit
        // mono) are the common case: once a pair starts on channel 0, every
        // pair is channels 0 and 1.
        if (channels == 2 && channel == 1 && chunk >= 2) {
          const auto first = static_cast<std::uint32_t>(r.bits >> 48);
          r.TopUp();
          if (audioByte(first)) chunk -= 1;
          else tables = true;
        }
        if (channels == 2 && channel == 0) {
          for (; !tables && chunk >= 2; chunk -= 2) {
            const auto first = static_cast<std::uint32_t>(r.bits >> 48);
            r.TopUp();
            if (!audioByteOf(0, first)) {
              tables = true;
              break;
            }
            if (!audioByteOf(1, static_cast<std::uint32_t>(r.bits >> 48))) {
              channel = 1;
              tables = true;
              chunk -= 1;
              break;
            }
          }
        }
        for (; !tables && chunk >= 2; chunk -= 2) {
          const auto first = static_cast<std::uint32_t>(r.bits >> 48);
          r.TopUp();
          if (!audioByte(first)) {
            tables = true;
            break;
          }
          if (!audioByte(static_cast<std::uint32_t>(r.bits >> 48))) {
            tables = true;
            chunk -= 1;
            break;
          }
        }
        if (!tables && chunk == 1) {
          const auto first = static_cast<std::uint32_t>(r.bits >> 48);
          r.TopUp();
          if (audioByte(first)) chunk = 0;
          else tables = true;
        }
        inPos = r.Position();
        if (tables) {
          done -= chunk;
          break;
        }
        if (done == steps || (inPos >> 3) > quietAbove) break;
      }
#if defined(TAVO_AUDIO_RUN)
      for (std::uint32_t c = 0; c < channels; ++c) StoreAudioRun(pred[c], s.channelPredictors[c]);
#else
      for (std::uint32_t c = 0; c < channels; ++c) s.channelPredictors[c] = pred[c];
#endif
      s.lastAudioDelta = delta;
      left -= static_cast<std::int32_t>(done);
      tablesDue = tables;
      continue;
    }

    // A chunk of ordinary steps: as many as surely find nothing to do at
    // their tops (no refill or overrun stop, no flush, no window wrap, bytes
    // still wanted), counted from the most a step reads and writes; the
    // next top after the chunk is checked in full.
    std::uint32_t chunk;
    {
      const std::uint32_t room = flushed == pos ? kWindowSize : ((flushed - pos) & kWindowMask);
      std::uint32_t outSteps = room - kFlushRoom;  // positions pos + 1 .. pos + outSteps pass
      if (kWindowSize - 1 - pos < outSteps) outSteps = kWindowSize - 1 - pos;
      chunk = outSteps / kMaxStepOutput;
      const std::uint32_t byLeft = static_cast<std::uint32_t>(left) / kMaxStepOutput;
      if (byLeft < chunk) chunk = byLeft;
      const std::uint32_t byInput = (quietAbove * 8 + 7 - inPos) / kMaxStepBits;
      if (byInput < chunk) chunk = byInput;
      chunk += 1;
    }
    bool tables = false;
    RegisterBits r(s.inputBuffer, inPos);
    do {
      // The main symbol's bits are in the register already (every step
      // leaves at least 21), so its look-up need not wait for the top-up.
      const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
      r.TopUp();
      const std::uint32_t symbol = r.Symbol(mainTable, peek);
      if (symbol < 256) {
        window[pos] = static_cast<std::uint8_t>(symbol);
        pos += 1;
        left -= 1;
      } else if (symbol >= static_cast<std::uint32_t>(kSymbolLongMatch)) {
        const std::uint32_t k = symbol - kSymbolLongMatch;
        std::uint32_t length = kLengthBase[k] + 3u + r.Take(kLengthExtra[k]);
        // At most 20 bits are gone since the top-up; another one covers the
        // distance's 31 and leaves more than the next step's main symbol.
        r.TopUp();
        const std::uint32_t d = r.Symbol(s.distanceTable);
        const std::uint32_t distance = kDistanceBase[d] + 1u + r.Take(kDistanceExtra[d]);
        length += (distance >= 0x40000) + (distance >= 0x2000);
        copyMatch(length, distance);
      } else if (symbol >= static_cast<std::uint32_t>(kSymbolShortMatch)) {
        if (symbol == static_cast<std::uint32_t>(kSymbolTableDefinition)) {
          tables = true;
          break;
        }
        const std::uint32_t j = symbol - kSymbolShortMatch;
        copyMatch(2, kShortBase[j] + 1u + r.Take(kShortExtra[j]));
      } else if (symbol == static_cast<std::uint32_t>(kSymbolRepeatLast)) {
        copyMatch(static_cast<std::uint32_t>(lastLength), lastDistance);
      } else {
        const std::uint32_t distance = ring[(ringCount - symbol) & 3];
        const std::uint32_t k = r.Symbol(s.lengthTable);
        std::uint32_t length = kLengthBase[k] + 2u + r.Take(kLengthExtra[k]);
        length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        copyMatch(length, distance);
      }
    } while (--chunk != 0);
    inPos = r.Position();
    tablesDue = tables;
  }

  storeCursor();
  s.windowPos = pos;
  s.bytesLeft = left;
  s.currentChannel = channel;
  for (int i = 0; i < 4; ++i) s.oldDistances[i] = ring[i];
  s.oldDistanceCount = ringCount;
  s.lastDistance = lastDistance;
  s.lastLength = lastLength;
  EndStream(s);
}

}  // namespace tavo
