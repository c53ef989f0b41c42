// The decoder: the packed stream's steps, decoded straight into the output
// block, which is also where matches copy from. In one loop:
//  - steps run in chunks, as many as surely find nothing to do at their
//    tops (refill, overrun stop, progress report, end), which are checked
//    in full only between chunks; audio bytes run in the same way;
//  - within a chunk the bits stay in a 64-bit register that every step tops
//    up with eight buffer bytes, without a test;
//  - symbols decode through the lookup tables, the ladder only behind them;
//  - a chunk runs only while the block has room for the most its steps
//    write (kMaxStepWrite), so that matches copy in whole words that may
//    run on past their end; the block's last bytes are decoded a step at a
//    time, their matches copied with every check (CopyCareful), as are the
//    matches that reach back before the image's start;
//  - the multimedia predictor runs in lanes (audio_run.h);
//  - state that only table reads change is kept in locals.
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "unpack/audio_run.h"
#include "unpack/audio_step.h"
#include "unpack/stream_constants.h"
#include "unpack/stream_tables.h"
#include "unpack/symbol_decode.h"
#include "unpack/unpack_payload.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

// The worst cases the loop's margins are made of, tied to the value tables.
constexpr bool AllAtMost(const std::uint8_t* values, int n, int most) {
  for (int i = 0; i < n; ++i)
    if (values[i] > most) return false;
  return true;
}
static_assert(AllAtMost(kLengthExtra, kLengthSize, kMaxLengthExtraBits) &&
              AllAtMost(kDistanceExtra, kDistanceSize, kMaxDistanceExtraBits) &&
              AllAtMost(kShortExtra, 8, kMaxDistanceExtraBits));
// The longest match: the largest length index with all its extra bits, and
// 5 more (a long match adds 3 and up to 2 for its distance, an old-distance
// match 2 and up to 3).
constexpr int kLongestLength =
    kLengthBase[kLengthSize - 1] + (1 << kLengthExtra[kLengthSize - 1]) - 1;
static_assert(kLongestLength + 5 == kMaxStepOutput);
// The farthest back a match reaches, the largest distance; a distance of 0
// reaches as far.
static_assert(kDistanceBase[kDistanceSize - 1] + (1u << kDistanceExtra[kDistanceSize - 1]) ==
              kWindowSize);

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

// The copies below move whole words: a match's last word may end up to 7
// bytes past it, and a short match's first words reach kFirstWords bytes.
// So a step writes at most kMaxStepWrite bytes from its first, and a chunk
// of steps runs only where the block has that much room for each.
constexpr std::uint32_t kWordSize = 8;
constexpr std::uint32_t kFirstWords = 40;
constexpr std::uint32_t kMaxStepWrite = kMaxStepOutput + kWordSize;
static_assert(kFirstWords < kMaxStepWrite);

inline void CopyWord(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t w;
  std::memcpy(&w, src, kWordSize);
  std::memcpy(dst, &w, kWordSize);
}

// dst[i] = dst[i - distance] for i < length, for a distance of at least a
// word, in words from the first: a word reads only bytes before those it
// writes, which the words before it have made final.
inline void CopyWords(std::uint8_t* dst, const std::uint8_t* src, std::uint32_t length) {
  static_assert(kFirstWords == 5 * kWordSize);
  CopyWord(dst, src);
  CopyWord(dst + 8, src + 8);
  CopyWord(dst + 16, src + 16);
  CopyWord(dst + 24, src + 24);
  CopyWord(dst + 32, src + 32);
  for (std::uint32_t i = kFirstWords; i < length; i += kWordSize) CopyWord(dst + i, src + i);
}

// The smallest multiple of each distance below a word that is a word or
// more: the bytes of a match repeat with it, as they do with the distance.
constexpr std::uint8_t kNearPeriod[kWordSize] = {0, 8, 8, 9, 8, 10, 12, 14};

// dst[i] = dst[i - distance] for i < length, for a distance of 1..7: the
// bytes before the period's reach one at a time, then words that copy from a
// period back (as CopyWords does); a period of one word repeats one word, so
// that no load waits for the store before it.
inline void CopyNear(std::uint8_t* dst, std::uint32_t length, std::uint32_t distance) {
  const std::uint8_t* const src = dst - distance;
  const std::uint32_t period = kNearPeriod[distance];
  std::uint32_t i = 0;
  for (; i < period - distance; ++i) dst[i] = src[i];
  if (period == kWordSize) {
    std::uint64_t w;
    std::memcpy(&w, src, kWordSize);
    for (; i < length; i += kWordSize) std::memcpy(dst + i, &w, kWordSize);
  } else {
    for (; i < length; i += kWordSize) CopyWord(dst + i, dst + i - period);
  }
}

// A match the word copies may not take: in the block's last kMaxStepWrite
// bytes only the bytes inside the block are written, and a match that
// reaches back before the image's start copies zeros from there, as from a
// window that starts out empty.
[[gnu::noinline]] void CopyCareful(std::uint8_t* out, std::uint32_t pos, std::uint32_t length,
                                   std::uint32_t distance, std::uint32_t size) {
  const std::uint32_t back = distance == 0 ? kWindowSize : distance;
  const std::uint32_t end = length < size - pos ? pos + length : size;
  for (std::uint32_t p = pos; p < end; ++p) out[p] = p >= back ? out[p - back] : 0;
}

// The state of a run of audio steps, out of reach of the output's stores.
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
[[gnu::noinline]] bool AudioStepAny(AudioRun& a, RegisterBits& r, std::uint8_t* out, std::uint32_t& pos,
                         std::uint32_t peek) {
  const std::uint32_t symbol = r.Symbol(a.tables[a.channel], peek);
  if (symbol == kSymbolChannelTables) return false;
  out[pos] = AudioByteStep(a.pred[a.channel], a.delta, static_cast<std::int32_t>(symbol));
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
[[gnu::noinline]] bool AudioLanes(AudioRun& a, RegisterBits& bitsIn, std::uint8_t* out,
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
    // The stretch's state in locals, which the output's byte stores cannot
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
    // Step i of the stretch goes to out[base + i].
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
    // The step on channel c into out[at].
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
      out[at] = static_cast<std::uint8_t>(value[c]);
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

// Audio steps at output positions pos..chunkEnd-1 at least, on up to `end`
// as long as every step starts at or before the input position inputEnd;
// false at the channel tables' symbol, with its bits taken.
inline bool RunAudio(AudioRun& a, RegisterBits& r, std::uint8_t* out, std::uint32_t& pos,
                     std::uint32_t chunkEnd, [[maybe_unused]] std::uint32_t end,
                     [[maybe_unused]] std::uint32_t inputEnd) {
#if defined(TAVO_AUDIO_LANES)
  // Plain steps up to channel 0 and a previous step that is the last
  // channel's own, where the lanes start.
  while (pos < chunkEnd && (a.channel != 0 || a.delta != a.pred[a.channels - 1].lastDelta)) {
    const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
    r.TopUp();
    if (!AudioStepAny(a, r, out, pos, peek)) return false;
  }
  if (pos == chunkEnd) return true;
  bool more = true;
  switch (a.channels) {
    case 1: more = AudioLanes<1>(a, r, out, pos, end, inputEnd); break;
    case 2: more = AudioLanes<2>(a, r, out, pos, end, inputEnd); break;
    case 4: more = AudioLanes<4>(a, r, out, pos, end, inputEnd); break;
    default: break;
  }
  if (!more) return false;
#endif
  // Two steps to a top-up.
  while (pos < chunkEnd) {
    const auto peek = static_cast<std::uint32_t>(r.bits >> 48);
    r.TopUp();
    if (!AudioStepAny(a, r, out, pos, peek)) return false;
    if (pos == chunkEnd) break;
    if (!AudioStepAny(a, r, out, pos, static_cast<std::uint32_t>(r.bits >> 48))) return false;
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

// A run of audio steps at output positions pos..end-1, the input position
// staying at or below quietAbove at every step's top. Out of line, and with
// its results returned rather than written through pointers, so that the
// ordinary steps' loop keeps its positions in registers.
[[gnu::noinline]] AudioStop AudioSteps(UnpackState& s, std::uint8_t* out, std::uint32_t pos,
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
    tables = !RunAudio(run, r, out, pos, chunkEnd, end, inputEnd);
    inPos = r.Position();
    if (tables || pos == end || (inPos >> 3) > quietAbove) break;
  }
  for (std::uint32_t c = 0; c < channels; ++c) s.channelPredictors[c] = run.pred[c];
  s.lastAudioDelta = run.delta;
  return {pos, inPos, run.channel, tables};
}

// Decoded bytes are told of about this often, and at the end.
constexpr std::uint32_t kReportEvery = 1u << 20;

int DecodeStream(UnpackState& s) {
  std::uint8_t* const out = s.outBegin;
  const auto size = static_cast<std::uint32_t>(s.outEnd - s.outBegin);
  RefillInput(s, true);
  ReadCodeTables(s);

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

  std::uint32_t pos = 0;  // bytes decoded
  std::uint32_t reported = 0;
  const auto report = [&] {
    if (s.placed != nullptr && pos != reported) s.placed(s.placedContext, out + reported, pos - reported);
    reported = pos;
  };
  // Copies of state fields that only table reads change: the output's byte
  // stores may alias anything, so fields read through `s` would be loaded
  // again after every one.
  bool audio = s.audioMode;
  std::uint32_t channel = s.currentChannel;
  std::uint32_t ring[4] = {0, 0, 0, 0};
  std::uint32_t ringCount = 0;
  std::uint32_t lastDistance = 0;
  std::uint32_t lastLength = 0;
  // Set for the block's last bytes: steps one at a time, copies with checks.
  bool careful = false;

  auto copyMatch = [&](std::uint32_t length, std::uint32_t distance) {
    ring[ringCount & 3] = distance;
    ringCount += 1;
    lastDistance = distance;
    lastLength = length;
    if (distance - 1u < pos && !careful) [[likely]] {
      if (distance >= kWordSize) CopyWords(out + pos, out + pos - distance, length);
      else CopyNear(out + pos, length, distance);
    } else {
      CopyCareful(out, pos, length, distance, size);
    }
    pos += length;
  };

  const DecodeTable& mainTable = s.mainTable;
  // Set by a table definition symbol; the definition is read at the top of
  // the next step, before anything else there (the symbol changes no count).
  bool tablesDue = false;
  while (pos < size) {
    if (tablesDue) {
      tablesDue = false;
      storeCursor();
      s.currentChannel = channel;
      ReadCodeTables(s);
      loadCursor();
      audio = s.audioMode;
      channel = s.currentChannel;
    }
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
    if (pos - reported >= kReportEvery) report();

    if (audio) {
      // A run of audio steps, up to the block's end at most: every step
      // writes one byte. The top-of-step work above is due again only when
      // the input position passes quietAbove.
      const AudioStop stop = AudioSteps(s, out, pos, size, inPos, quietAbove, channel);
      pos = stop.pos;
      inPos = stop.inPos;
      channel = stop.channel;
      tablesDue = stop.tables;
      continue;
    }

    // A chunk of ordinary steps: as many as surely find nothing to do at
    // their tops (no refill or overrun stop, bytes still wanted), counted
    // from the most a step reads and writes; the next top after the chunk
    // is checked in full. Near the block's end, one careful step.
    std::uint32_t chunk = 1;
    careful = size - pos < kMaxStepWrite;
    if (!careful) {
      chunk = (size - pos - kMaxStepWrite) / kMaxStepOutput;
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
      // The main, distance and length tables count their extra bits in, so
      // a symbol and its extra bits go with one shift, and the next look-up
      // need not wait for a read of the extra bits' count.
      std::uint32_t field;
      const std::uint32_t symbol = r.SymbolAndExtra(mainTable, peek, field);
      if (symbol < 256) {
        out[pos] = static_cast<std::uint8_t>(symbol);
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
        copyMatch(lastLength, lastDistance);
      } else {
        const std::uint32_t distance = ring[(ringCount - symbol) & 3];
        const std::uint32_t k = r.SymbolAndExtra(s.lengthTable, field);
        std::uint32_t length = kLengthBase[k] + 2u + LowBits(field, kLengthExtra[k]);
        length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
        copyMatch(length, distance);
      }
    } while (--chunk != 0);
    inPos = r.Position();
    tablesDue = tables;
  }
  // A last match that runs past the block's end: the stream does not
  // describe this image. What is placed so far stays told, the rest not.
  if (pos > size) return kUnpackDamaged;
  // A stream that stopped short (it ran far past its input) leaves zeros
  // after its last byte, not what its word copies wrote on past it.
  if (pos < size) std::memset(out + pos, 0, size - pos);
  report();
  return kUnpackDecoded;
}

// Stored bytes staged at a time when they come from a source.
constexpr std::size_t kStagingSize = 64 * 1024;

int Unpack(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
           std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report,
           InputSource source = nullptr, void* context = nullptr) {
  std::unique_ptr<UnpackState> state(new (std::nothrow) UnpackState());
  if (!state) return kUnpackNoMemory;
  UnpackState& s = *state;
  s.packedCursor = packedBegin;
  s.packedEnd = packedEnd;
  s.scrambleKey = kScrambleInitialKey;
  s.outBegin = outBegin;
  s.outEnd = outEnd;
  s.placed = report.placed;
  s.placedContext = report.context;
  std::unique_ptr<std::uint8_t[]> staging;
  if (source != nullptr) {
    staging.reset(new (std::nothrow) std::uint8_t[kStagingSize]);
    if (!staging) return kUnpackNoMemory;
    s.source = source;
    s.sourceContext = context;
    s.staging = staging.get();
    s.stagingSize = kStagingSize;
    s.packedCursor = s.packedEnd = s.staging;
  }
  return DecodeStream(s);
}

}  // namespace

int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report) {
  return Unpack(packedBegin, packedEnd, outBegin, outEnd, report);
}

int UnpackPayloadFrom(InputSource source, void* context, std::uint8_t* outBegin,
                      std::uint8_t* outEnd, OutputReport report) {
  return Unpack(nullptr, nullptr, outBegin, outEnd, report, source, context);
}

}  // namespace tavo
