// The whole state of one decompression. The decoder's operations below all
// work on one UnpackState; UnpackPayload (unpack/unpack_payload.h) makes a
// fresh one per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// How far back a match reaches at most: 1 MiB.
inline constexpr std::uint32_t kWindowSize = 0x100000;
inline constexpr std::uint32_t kWindowMask = kWindowSize - 1;
inline constexpr int kInputBufferSize = 8192;
inline constexpr int kInputCarry = 32;  // bytes kept at the front on every refill

inline constexpr int kPreCodeSize = 19;
inline constexpr int kMaxCodeLength = 15;

// The widest fields a reader takes between two refill points, in bits.
inline constexpr int kMaxLengthExtraBits = 5;
inline constexpr int kMaxDistanceExtraBits = 16;
// A decoding step: main symbol, length bits, distance symbol, distance bits.
inline constexpr int kMaxStepBits =
    kMaxCodeLength + kMaxLengthExtraBits + kMaxCodeLength + kMaxDistanceExtraBits;
// A table header: the mode bits and the pre-code's lengths, four bits each.
inline constexpr int kTableHeaderBits = 4 + 4 * kPreCodeSize;
// A code-length item: its symbol and the count bits of a run.
inline constexpr int kMaxItemBits = kMaxCodeLength + 7;
// How far past bytePos a reader's last peek ends: whole bytes moved over
// from any bitPos, then the peek's three bytes.
constexpr int PeekReach(int bitsBeforeLastPeek) { return (7 + bitsBeforeLastPeek) / 8 + 2; }

// Refill thresholds: bytePos above the value forces a refill. They are part
// of a damaged stream's meaning (a refill moves stale bytes), so they are
// fixed; each leaves room in the buffer for the most its reader takes before
// the next refill point.
inline constexpr int kStepRefillAbove = 8162;
inline constexpr int kTableRefillAbove = 8167;
inline constexpr int kItemRefillAbove = 8187;
static_assert(kStepRefillAbove + PeekReach(kMaxStepBits - kMaxDistanceExtraBits) <
              kInputBufferSize);
static_assert(kTableRefillAbove + PeekReach(kTableHeaderBits - 4) < kInputBufferSize);
static_assert(kItemRefillAbove + PeekReach(kMaxItemBits - 7) < kInputBufferSize);
static_assert(kStepRefillAbove >= kInputBufferSize - kInputCarry &&
              kTableRefillAbove >= kInputBufferSize - kInputCarry &&
              kItemRefillAbove >= kInputBufferSize - kInputCarry,
              "unread bytes must lie within the carried tail");

// A damaged stream may run on after its input is gone, cycling over stale
// buffer bytes; one that only reads table definitions or empty repeats would
// never finish its output. Every step consumes at least one bit, so stopping
// once the read position is this far past the last delivered byte ends every
// stream, while a well-formed one never comes near it.
inline constexpr std::int64_t kOverrunMargin = 8192;

inline constexpr int kMainSize = 298;
inline constexpr int kDistanceSize = 48;
inline constexpr int kLengthSize = 28;
inline constexpr int kChannelSize = 257;
inline constexpr int kOrdinaryTableSize = kMainSize + kDistanceSize + kLengthSize;  // 374
inline constexpr int kMaxTableSize = 4 * kChannelSize;                              // 1028

inline constexpr int kSymbolTableDefinition = 269;  // main alphabet
inline constexpr int kSymbolChannelTables = 256;    // channel alphabets
inline constexpr int kSymbolRepeatLast = 256;
inline constexpr int kSymbolOldDistance = 257;  // 257..260
inline constexpr int kSymbolShortMatch = 261;   // 261..268
inline constexpr int kSymbolLongMatch = 270;    // 270..297

// Longest match any step produces.
inline constexpr std::uint32_t kMaxStepOutput = 260;

// Canonical prefix-code table. symbols[] entries past the last used symbol
// keep what an earlier build left, so a damaged stream decodes the same way
// every time.
inline constexpr int kLargestAlphabet = kMainSize;

// Codes of up to kLookupBits bits decode with one look-up in `lookup`,
// indexed by the next kLookupBits bits: symbol << kLookupLengthBits |
// length, the length in six bits so that the decoding loop can shift by the low
// six bits of the entry as they are (see symbol_decode.h). kLadderEntry
// means the peek needs the limit ladder (longer codes, or a lookup prefix
// that several lengths share in an odd code): symbol 256 with length 0,
// which no code has, so that the audio loop's one test for the channel
// tables' symbol (256) catches it too, and a shift by it takes nothing.
inline constexpr int kLookupBits = 11;
inline constexpr int kLookupLengthBits = 6;
inline constexpr std::uint32_t kLookupLengthMask = (1u << kLookupLengthBits) - 1;
inline constexpr std::uint32_t kLadderEntry = 256u << kLookupLengthBits;

struct DecodeTable {
  // Extra bits that follow each symbol's code, or none: when set, lookup
  // entries (and DecodePeekEntry) give the code's and the extra bits' length
  // together, so that the decoding loop takes both with one shift.
  const std::uint8_t* extraBits = nullptr;
  std::uint32_t size = 0;
  std::uint32_t limit[16] = {};
  std::uint32_t firstPos[16] = {};
  std::uint32_t symbols[kLargestAlphabet] = {};
  std::uint16_t lookup[1 << kLookupBits] = {};
};

struct ChannelPredictor {
  std::int32_t weight1 = 0, weight2 = 0, weight3 = 0, weight4 = 0, weight5 = 0;
  std::int32_t term1 = 0, term2 = 0, term3 = 0, term4 = 0;
  std::int32_t lastDelta = 0;
  std::uint32_t errorSums[11] = {};
  std::uint32_t sampleCount = 0;
  std::int32_t lastValue = 0;
};

struct UnpackState {
  // Input side.
  const std::uint8_t* packedCursor = nullptr;
  const std::uint8_t* packedEnd = nullptr;
  std::uint32_t scrambleKey = 0;
  std::uint8_t carryWord[4] = {};
  std::int32_t carryCount = 0;
  std::uint8_t inputBuffer[kInputBufferSize] = {};  // zeros before the first fill
  std::int32_t inputCount = 0;
  std::int32_t bytePos = 0;
  std::int32_t bitPos = 0;

  // Not part of the stream's meaning: where inputBuffer[0] lies in the
  // descrambled stream, and how many bytes the reader has delivered. They let
  // the decoder stop a damaged stream that has run far past its input.
  std::uint64_t bufferStreamOffset = 0;
  std::uint64_t deliveredBytes = 0;
  bool inputExhausted = false;
  // Optional: where the stored bytes come from when they are not all in
  // memory. [packedCursor, packedEnd) is then a window into `staging`, topped
  // up from the source; it shows whole words only until the source runs dry,
  // so the short last word is met only at the true end of the stream.
  std::size_t (*source)(void* context, std::uint8_t* buffer, std::size_t capacity) = nullptr;
  void* sourceContext = nullptr;
  std::uint8_t* staging = nullptr;
  std::size_t stagingSize = 0;
  std::size_t stagingFilled = 0;  // bytes of staging holding stored bytes
  bool sourceDry = false;

  // Output side.
  std::uint8_t* outBegin = nullptr;
  std::uint8_t* outEnd = nullptr;
  // Told of the decoded ranges (OutputReport).
  void (*placed)(void* context, const std::uint8_t* begin, std::uint32_t count) = nullptr;
  void* placedContext = nullptr;

  // Code tables.
  DecodeTable preCodeTable;
  DecodeTable mainTable;
  DecodeTable distanceTable;
  DecodeTable lengthTable;
  DecodeTable channelTables[4];
  std::uint8_t keptLengths[kMaxTableSize] = {};
  bool audioMode = false;
  std::uint32_t channelCount = 1;
  std::uint32_t currentChannel = 0;

  // Multimedia predictor.
  ChannelPredictor channelPredictors[4];
  std::int32_t lastAudioDelta = 0;
};

// Packed stream input.
int ReadPackedBytes(UnpackState& s, std::uint8_t* destination, int count);
void RefillInput(UnpackState& s, bool fresh);
std::uint32_t PeekBits(const UnpackState& s);
void SkipBits(UnpackState& s, int n);
std::uint32_t ReadBits(UnpackState& s, int n);

// Code tables.
void ReadCodeTables(UnpackState& s);
void BuildDecodeTable(const std::uint8_t* lengths, DecodeTable& table, int n);
int DecodeSymbol(UnpackState& s, const DecodeTable& table);

// Multimedia predictor: turns one residual of the current channel into a
// byte and updates that channel's predictor and lastAudioDelta.
std::uint8_t DecodeAudioByte(UnpackState& s, std::int32_t residual);
std::uint8_t DecodeAudioByte(ChannelPredictor& p, std::int32_t& lastAudioDelta,
                             std::int32_t residual);
// The byte the predictor expects next (its residual 0 result), without
// changing anything; the packer codes byte b as (prediction - b) mod 256.
std::uint8_t PredictAudioByte(const ChannelPredictor& p, std::int32_t lastAudioDelta);

}  // namespace tavo
