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
//  - matches at least 8 bytes back copy in 8-byte words that go on past the
//    match's end (far enough from the window's end): the bytes ahead of the
//    write position then differ from the plain loop's, which only a match
//    from a whole window back (or nearly) could read, and such a match reads
//    its source from the output instead (CopyFromFarBack);
//  - other matches copy in 16- or 8-byte chunks when the chunks cannot
//    overlap and neither source nor destination wraps around the window's
//    end, short ones (2..7 bytes) apart from their source as two
//    overlapping chunks;
//  - the multimedia predictor runs in lanes (audio_run.h);
//  - state that only table reads and flushes change is kept in locals.
#include <cstring>
#include <type_traits>
#include <utility>

#include "unpack/audio_run.h"
#include "unpack/audio_step.h"
#include "unpack/stream_tables.h"
#include "unpack/symbol_decode.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {


// The low n bits of a field that Symbol gave.
inline std::uint32_t LowBits(std::uint32_t field, int n) { return field & ((1u << n) - 1); }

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
  std::uint32_t Symbol(const DecodeTable& table) {
    return Symbol(table, static_cast<std::uint32_t>(bits >> 48));
  }
  // For a table with extra bits: the symbol, with its code and extra bits
  // taken at once, and in `field` those bits as a number, the extra bits
  // lowest (at most 31 bits in all).
  std::uint32_t SymbolAndExtra(const DecodeTable& table, std::uint32_t peek,
                               std::uint32_t& field) {
    const std::uint32_t entry = DecodePeekEntry(table, peek);
    field = static_cast<std::uint32_t>((bits >> 1) >> (63 - (entry & kLookupLengthMask)));
    bits <<= entry & 63;
    avail -= static_cast<int>(entry & kLookupLengthMask);
    return entry >> kLookupLengthBits;
  }
  std::uint32_t SymbolAndExtra(const DecodeTable& table, std::uint32_t& field) {
    return SymbolAndExtra(table, static_cast<std::uint32_t>(bits >> 48), field);
  }
  // With the 16 bits at the position taken beforehand.
  std::uint32_t Symbol(const DecodeTable& table, std::uint32_t peek) {
    const std::uint32_t entry = DecodePeekEntry(table, peek);
    bits <<= entry & 63;
    avail -= static_cast<int>(entry & kLookupLengthMask);
    return entry >> kLookupLengthBits;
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

// How far past a match's end CopyWords may write, and how near a whole
// window back a source must reach for CopyFromFarBack.
constexpr std::uint32_t kCopyPastEnd = 40;
constexpr std::uint32_t kFarBack = kWindowSize - 64;
// The bytes a step writes, the words past its end included, stay clear of
// the output not yet flushed, and a source short of kFarBack stays clear of
// the bytes past the write position.
static_assert(kFlushRoom >= kMaxStepOutput + 7 && kFlushRoom >= kCopyPastEnd);
static_assert(kWindowSize - kFarBack > kCopyPastEnd);

// window[dst + i] = window[dst - distance + i] for i < length, for a
// distance of at least 8, in 8-byte words from the first: a word reads only
// bytes before those it writes, which the words before it have made final.
// The last word may end up to kCopyPastEnd bytes past dst, past the match.
inline void CopyWords(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t length) {
  auto word = [&](std::uint32_t i) {
    std::uint64_t w;
    std::memcpy(&w, src + i, 8);
    std::memcpy(dst + i, &w, 8);
  };
  word(0);
  word(8);
  word(16);
  word(24);
  word(32);
  for (std::uint32_t i = kCopyPastEnd; i < length; i += 8) word(i);
}

// A match from a whole window back (distance 0 counts as one), or from less
// than 64 bytes short of it: its source lies ahead of the write position in
// the window, where CopyWords may have left other bytes. Every such byte is
// either older than the stream (0, as the window started) or already in the
// output; a source byte the match itself made is behind the write position.
[[gnu::noinline]] void CopyFromFarBack(const UnpackState& s, std::uint8_t* window,
                                       std::uint32_t flushed, std::uint32_t pos,
                                       std::uint32_t length, std::uint32_t distance) {
  const auto flushedCount = static_cast<std::uint64_t>(s.outCursor - s.outBegin);
  const std::uint64_t at = flushedCount + ((pos - flushed) & kWindowMask);
  const std::uint64_t back = distance == 0 ? kWindowSize : distance;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t v = 0;
    if (at + i >= back) {
      const std::uint64_t from = at + i - back;
      v = from < flushedCount ? s.outBegin[from]
                              : window[(pos + i - static_cast<std::uint32_t>(back)) & kWindowMask];
    }
    window[(pos + i) & kWindowMask] = v;
  }
}

// The state of a run of audio steps, out of reach of the window's stores.
struct AudioRun {
  const DecodeTable* tables;  // one per channel
  ChannelPredictor pred[4];
  std::int32_t delta;  // the shared last step
  std::uint32_t channel;
  std::uint32_t channels;
};

// One audio step on whichever channel is next; false, with the symbol's
// bits taken, for the channel tables' symbol. The 16 bits of the look-up are
// taken before the top-up, which leaves room for one more such step (two
// symbols take at most 30 of the 56 bits, the next look-up 16 more).
// Out of line: it serves only the few steps around the lanes (and three
// channels), and the stub keeps its size.
[[gnu::noinline]] bool AudioStepAny(AudioRun& a, RegisterBits& r, std::uint8_t* window, std::uint32_t& pos,
                         std::uint32_t peek) {
  const std::uint32_t symbol = r.Symbol(a.tables[a.channel], peek);
  if (symbol == kSymbolChannelTables) return false;
  window[pos] = AudioByteStep(a.pred[a.channel], a.delta, static_cast<std::int32_t>(symbol));
  pos += 1;
  a.channel = a.channel + 1 == a.channels ? 0 : a.channel + 1;
  return true;
}

#if defined(TAVO_AUDIO_LANES)
// With more than one channel the lanes also keep the steps by group, in
// 16-bit lanes (channel c in lane c) of vector registers: the group 1 back,
// being made, and 2, 3 and 4 back. Their products with the factors on the
// own steps 2..4 back (`factors`) are taken for a whole group at once; only
// their low 16 bits count, the step being bits 8..15 of the sum.
struct AudioRows {
  __m128i steps[4];    // 1..4 groups back
  __m128i factors[3];  // on the own steps 2..4 back
};

// Put together in registers: through memory, the vector load would wait for
// the narrow stores before it, and the next stretch waits for these.
void SetAudioRowFactors(const AudioLane* lane, std::uint32_t channels, AudioRows& rows) {
  for (int j = 0; j < 3; ++j) {
    auto f = [&](std::uint32_t c) {
      return c < channels ? static_cast<short>(lane[c].ownFactor[1 + j]) : short{0};
    };
    rows.factors[j] = _mm_set_epi16(0, 0, 0, 0, f(3), f(2), f(1), f(0));
  }
}

// What the lanes do before their first stretch, shared by every channel
// count (out of line: the stub keeps its size).
[[gnu::noinline]] void OpenAudioLanes(const ChannelPredictor* pred, AudioLane* lane,
                                      AudioStretch& stretch, std::uint32_t channels,
                                      AudioRows& rows) {
  LoadAudioLanes(pred, channels, lane, stretch);
  alignas(16) std::int16_t back[4][8] = {};
  for (std::uint32_t c = 0; c < channels; ++c)
    for (int j = 0; j < 4; ++j)
      back[j][c] = stretch.steps[kAudioHistory - AudioStepBack(channels, 0, c, j + 1)];
  for (int j = 0; j < 4; ++j) rows.steps[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(back[j]));
  SetAudioRowFactors(lane, channels, rows);
}

// Whole groups of steps from channel 0, N channels (audio_run.h), while a
// group fits before `end` and its steps start at or before inputEnd, in
// stretches that end where a channel's weights move. The channel of every
// step is fixed at compile time, so that its factors, its last byte and the
// tables' addresses stay in registers. One top-up serves two symbols; false
// at the channel tables' symbol, with its bits taken, the steps before it in
// its group done and a.channel the channel it fell on. Needs the previous
// step to be channel N - 1's own.
template <std::uint32_t N>
[[gnu::noinline]] bool AudioLanes(AudioRun& a, RegisterBits& bitsIn, std::uint8_t* window,
                                  std::uint32_t& posIn, std::uint32_t end, std::uint32_t inputEnd) {
  constexpr bool kOne = N == 1;
  AudioLane lane[N];
  AudioStretch stretch;
  AudioRows rows;
  OpenAudioLanes(a.pred, lane, stretch, N, rows);
  const DecodeTable* const tables = a.tables;
  RegisterBits r = bitsIn;
  std::uint32_t pos = posIn;
  std::int32_t prev = a.delta;
  std::uint32_t groups = (end - pos) / N;
  // The channel the tables' symbol fell on, N if none.
  std::uint32_t stopped = N;
  __m128i row1 = rows.steps[0], row2 = rows.steps[1], row3 = rows.steps[2], row4 = rows.steps[3];
  while (groups != 0 && stopped == N) {
    // Only as many groups as surely start every step at or before inputEnd;
    // the last few before it are left to the plain steps.
    const std::uint32_t at = r.Position();
    if (at > inputEnd) break;
    std::uint32_t count = ((inputEnd - at) / kMaxCodeLength + 1) / N;
    if (count < 8) break;
    if (groups < count) count = groups;
    for (std::uint32_t c = 0; c < N; ++c) {
      const std::uint32_t toMove = kAudioBlock - lane[c].sampleCount % kAudioBlock;
      if (toMove < count) count = toMove;
    }
    // The stretch's state in locals, which the window's byte stores cannot
    // reach.
    std::int32_t pf[N], f1[N], f2[N], f3[N], f4[N];
    // One channel's steps 2..4 back, in registers: the next step but one
    // needs them. More channels take their step 1 back from where it was
    // put and the others from the rows.
    std::int32_t s2[N], s3[N], s4[N];
    std::uint32_t value[N];
    const __m128i fv2 = rows.factors[0], fv3 = rows.factors[1], fv4 = rows.factors[2];
    __m128i older = _mm_setzero_si128();
    // At a group's start: the group's sums over the own steps 2..4 back,
    // modulo 2^16; then the rows move one back.
    auto olderSums = [&] __attribute__((always_inline)) {
      older = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(row2, fv2), _mm_mullo_epi16(row3, fv3)),
                            _mm_mullo_epi16(row4, fv4));
      row4 = row3;
      row3 = row2;
      row2 = row1;
    };
    for (std::uint32_t c = 0; c < N; ++c) {
      pf[c] = lane[c].previousFactor;
      f1[c] = lane[c].ownFactor[0];
      f2[c] = lane[c].ownFactor[1];
      f3[c] = lane[c].ownFactor[2];
      f4[c] = lane[c].ownFactor[3];
      value[c] = lane[c].value;
      if constexpr (kOne) {
        const std::int8_t* h = stretch.steps + kAudioHistory;
        s2[c] = h[-2];
        s3[c] = h[-3];
        s4[c] = h[-4];
      }
    }
    // Step i of the stretch goes to window[base + i].
    const std::uint32_t base = pos;
    constexpr std::uint32_t kTablesBit = static_cast<std::uint32_t>(kSymbolChannelTables) << kLookupLengthBits;
    static_assert((kLadderEntry & kTablesBit) != 0 && (kLadderEntry & kLookupLengthMask) == 0);
    // A symbol's entry into `entry`, its bits taken, the look-up's index
    // read beforehand; false for the channel tables' symbol. One test of
    // kTablesBit serves the common path: the ladder's entry has it too.
    auto take = [&](const DecodeTable& table, std::uint32_t index, std::uint32_t& entry)
                    __attribute__((always_inline)) {
      entry = table.lookup[index];
      auto skip = [&] {
        r.bits <<= entry & 63;
        r.avail -= static_cast<int>(entry & kLookupLengthMask);
      };
      if (entry & kTablesBit) [[unlikely]] {
        if (entry == kLadderEntry)
          entry = DecodePeekLadderEntry(table, static_cast<std::uint32_t>(r.bits >> 48));
        if (entry & kTablesBit) {
          skip();
          return false;
        }
      }
      skip();
      return true;
    };
    auto next = [&] { return static_cast<std::uint32_t>(r.bits >> (64 - kLookupBits)); };
    // The step on channel c into window[at].
    auto step = [&](auto channel, std::uint32_t entry, std::uint32_t at)
                    __attribute__((always_inline)) {
      constexpr std::uint32_t c = decltype(channel)::value;
      std::int8_t* const steps = stretch.steps + kAudioHistory + (at - base);
      // The residual as a signed byte, times 8 and by the scaling.
      const std::int32_t residual = static_cast<std::int8_t>(entry >> kLookupLengthBits);
      std::int32_t x;
      if constexpr (kOne) {
        x = f2[c] * s2[c] + f3[c] * s3[c] + f4[c] * s4[c] - residual * 256;
      } else {
        x = f1[c] * steps[-static_cast<std::ptrdiff_t>(N)] + _mm_extract_epi16(older, c) -
            residual * 256;
      }
      // Bits 3..10 of the sum less 8 * residual: the step, as in AudioByteStep.
      const std::int32_t st = static_cast<std::int8_t>((pf[c] * prev + x) >> 8);
      if constexpr (kOne) {
        s4[c] = s3[c];
        s3[c] = s2[c];
        s2[c] = prev;
      }
      prev = st;
      value[c] += static_cast<std::uint32_t>(st);
      window[at] = static_cast<std::uint8_t>(value[c]);
      steps[0] = static_cast<std::int8_t>(st);
      stretch.residuals[at - base] = static_cast<std::int8_t>(residual);
      if constexpr (!kOne) row1 = _mm_insert_epi16(row1, st, c);
    };
    // Slots j and j + 1 of a group (channel j % N) with one top-up, at
    // pos + j and pos + j + 1. False at the channel tables' symbol, with
    // `stopped` its channel and pos past the steps before it in the group.
    auto pair = [&](auto first) __attribute__((always_inline)) {
      constexpr std::uint32_t j = decltype(first)::value;
      using Ca = std::integral_constant<std::uint32_t, j % N>;
      using Cb = std::integral_constant<std::uint32_t, (j + 1) % N>;
      const std::uint32_t index = next();
      r.TopUp();
      std::uint32_t e0, e1;
      if (!take(tables[Ca::value], index, e0)) [[unlikely]] {
        stopped = Ca::value;
        pos += j;
        return false;
      }
      const bool more = take(tables[Cb::value], next(), e1);
      step(Ca{}, e0, pos + j);
      if (!more) [[unlikely]] {
        stopped = Cb::value;
        pos += j + 1;
        return false;
      }
      step(Cb{}, e1, pos + j + 1);
      return true;
    };
    using J0 = std::integral_constant<std::uint32_t, 0>;
    using J2 = std::integral_constant<std::uint32_t, 2>;
    // The stretch's groups, up to `last`; pos alone counts them, and a
    // stop leaves it past the steps before the tables' symbol.
    const std::uint32_t last = pos + count * N;
    if constexpr (N == 1) {
      // A group is one step here: two groups to a top-up, and the odd one
      // at the end alone.
      while (last - pos >= 2 && pair(J0{})) pos += 2;
      if (pos != last && stopped == N) {
        const std::uint32_t i0 = next();
        r.TopUp();
        std::uint32_t e0;
        if (!take(tables[0], i0, e0)) {
          stopped = 0;
        } else {
          step(J0{}, e0, pos);
          pos += 1;
        }
      }
    } else {
      static_assert(N == 2 || N == 4);
      while (pos != last) {
        olderSums();
        if (!pair(J0{})) break;
        if constexpr (N == 4) {
          if (!pair(J2{})) break;
        }
        pos += N;
      }
    }
    for (std::uint32_t c = 0; c < N; ++c) lane[c].value = static_cast<std::uint8_t>(value[c]);
    if (EndAudioStretch(lane, stretch, N, pos - base) && !kOne) SetAudioRowFactors(lane, N, rows);
    groups -= (pos - base) / N;
  }
  StoreAudioLanes(lane, stretch, N, stopped == N ? 0 : stopped, a.pred);
  a.delta = prev;
  a.channel = stopped == N ? 0 : stopped;
  bitsIn = r;
  posIn = pos;
  return stopped == N;
}
#endif

// Audio steps at window positions pos..chunkEnd-1 at least, on up to `end`
// as long as every step starts at or before the input position inputEnd;
// false at the channel tables' symbol, with its bits taken.
inline bool RunAudio(AudioRun& a, RegisterBits& r, std::uint8_t* window, std::uint32_t& pos,
                     std::uint32_t chunkEnd, [[maybe_unused]] std::uint32_t end,
                     [[maybe_unused]] std::uint32_t inputEnd) {
#if defined(TAVO_AUDIO_LANES)
  // Plain steps up to channel 0 and a previous step that is the last
  // channel's own, where the lanes start.
  while (pos < chunkEnd && (a.channel != 0 || a.delta != a.pred[a.channels - 1].lastDelta)) {
    const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
    r.TopUp();
    if (!AudioStepAny(a, r, window, pos, peek)) return false;
  }
  if (pos == chunkEnd) return true;
  bool more = true;
  switch (a.channels) {
    case 1: more = AudioLanes<1>(a, r, window, pos, end, inputEnd); break;
    case 2: more = AudioLanes<2>(a, r, window, pos, end, inputEnd); break;
    case 4: more = AudioLanes<4>(a, r, window, pos, end, inputEnd); break;
    default: break;
  }
  if (!more) return false;
#endif
  // Two steps to a top-up.
  while (pos < chunkEnd) {
    const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
    r.TopUp();
    if (!AudioStepAny(a, r, window, pos, peek)) return false;
    if (pos == chunkEnd) break;
    if (!AudioStepAny(a, r, window, pos, static_cast<std::uint32_t>(r.bits >> 48))) return false;
  }
  return true;
}

// Where a run of audio steps left off.
struct AudioStop {
  std::uint32_t pos;
  std::uint32_t inPos;
  std::uint32_t channel;
  bool tables;  // stopped at the channel tables' symbol
};

// A run of audio steps at window positions pos..end-1, the input position
// staying at or below quietAbove at every step's top. Out of line, and with
// its results returned rather than written through pointers, so that the
// ordinary steps' loop keeps its positions in registers.
[[gnu::noinline]] AudioStop AudioSteps(UnpackState& s, std::uint8_t* window, std::uint32_t pos,
                                       std::uint32_t end, std::uint32_t inPos,
                                       std::uint32_t quietAbove, std::uint32_t channel) {
  const std::uint32_t channels = s.channelCount;
  AudioRun run{s.channelTables, {}, s.lastAudioDelta, channel, channels};
  for (std::uint32_t c = 0; c < channels; ++c) run.pred[c] = s.channelPredictors[c];
  // A step reads at most kMaxCodeLength bits, so the input position needs
  // checking only after as many steps as surely stay below quietAbove.
  const std::uint32_t inputEnd = quietAbove * 8 + 7;
  bool tables = false;
  while (true) {
    const std::uint32_t sure = (inputEnd - inPos) / kMaxCodeLength + 1;
    const std::uint32_t chunkEnd = end - pos < sure ? end : pos + sure;
    RegisterBits r(s.inputBuffer, inPos);
    tables = !RunAudio(run, r, window, pos, chunkEnd, end, inputEnd);
    inPos = r.Position();
    if (tables || pos == end || (inPos >> 3) > quietAbove) break;
  }
  for (std::uint32_t c = 0; c < channels; ++c) s.channelPredictors[c] = run.pred[c];
  s.lastAudioDelta = run.delta;
  return {pos, inPos, run.channel, tables};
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
    const std::uint32_t src = (pos - distance) & kWindowMask;
    if (src < pos && distance >= 8 && pos + length <= kWindowSize - kCopyPastEnd) {
      CopyWords(window + pos, window + src, length);
    } else if (distance - 1u >= kFarBack - 1u) {
      CopyFromFarBack(s, window, flushed, pos, length, distance);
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
      // end, or when the byte budget runs out; the run ends before the first
      // step where one of the last three could happen. Every step writes one
      // byte, so the output position counts the steps.
      const std::uint32_t room = flushed == pos ? kWindowSize : ((flushed - pos) & kWindowMask);
      std::uint32_t steps = room - kFlushRoom + 1;
      if (kWindowSize - pos < steps) steps = kWindowSize - pos;
      if (static_cast<std::uint32_t>(left) + 1u < steps) steps = static_cast<std::uint32_t>(left) + 1u;
      const std::uint32_t start = pos;
      const AudioStop stop = AudioSteps(s, window, pos, pos + steps, inPos, quietAbove, channel);
      pos = stop.pos;
      inPos = stop.inPos;
      channel = stop.channel;
      left -= static_cast<std::int32_t>(pos - start);
      tablesDue = stop.tables;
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
    // The bytes written count against `left` once, after the chunk: every
    // step in it starts with bytes still wanted, and the chunk writes less
    // than a window, so the distance it moved is its byte count even when
    // its last match wrapped around the window's end.
    const std::uint32_t chunkStart = pos;
    do {
      // The main symbol's bits are in the register already (every step
      // leaves at least 21), so its look-up need not wait for the top-up.
      const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
      r.TopUp();
      // The main, distance and length tables count their extra bits in, so
      // a symbol and its extra bits go with one shift, and the next look-up
      // need not wait for a read of the extra bits' count.
      std::uint32_t field;
      const std::uint32_t symbol = r.SymbolAndExtra(mainTable, peek, field);
      if (symbol < 256) {
        window[pos] = static_cast<std::uint8_t>(symbol);
        pos += 1;
      } else if (symbol >= static_cast<std::uint32_t>(kSymbolLongMatch)) {
        const std::uint32_t k = symbol - kSymbolLongMatch;
        std::uint32_t length = kLengthBase[k] + 3u + LowBits(field, kLengthExtra[k]);
        // At most 20 bits are gone since the top-up; another one covers the
        // distance's 31 and leaves more than the next step's main symbol.
        r.TopUp();
        const std::uint32_t d = r.SymbolAndExtra(s.distanceTable, field);
        const std::uint32_t distance = kDistanceBase[d] + 1u + LowBits(field, kDistanceExtra[d]);
        length += (distance >= 0x40000) + (distance >= 0x2000);
        copyMatch(length, distance);
      } else if (symbol >= static_cast<std::uint32_t>(kSymbolShortMatch)) {
        if (symbol == static_cast<std::uint32_t>(kSymbolTableDefinition)) {
          tables = true;
          break;
        }
        const std::uint32_t j = symbol - kSymbolShortMatch;
        copyMatch(2, kShortBase[j] + 1u + LowBits(field, kShortExtra[j]));
      } else if (symbol == static_cast<std::uint32_t>(kSymbolRepeatLast)) {
        copyMatch(static_cast<std::uint32_t>(lastLength), lastDistance);
      } else {
        const std::uint32_t distance = ring[(ringCount - symbol) & 3];
        const std::uint32_t k = r.SymbolAndExtra(s.lengthTable, field);
        std::uint32_t length = kLengthBase[k] + 2u + LowBits(field, kLengthExtra[k]);
        length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        copyMatch(length, distance);
      }
    } while (--chunk != 0);
    left -= static_cast<std::int32_t>((pos - chunkStart) & kWindowMask);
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
