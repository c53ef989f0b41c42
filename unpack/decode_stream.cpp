// The LZ decoding loop and the decompressor's entry.
#include <memory>
#include <new>

#include "unpack/stream_constants.h"
#include "unpack/unpack_payload.h"
#include "unpack/stream_tables.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

// The worst cases the loops' margins are made of, tied to the value tables.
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

std::uint32_t ReadExtra(UnpackState& s, int bits) {
  return bits == 0 ? 0 : ReadBits(s, bits);
}

bool InputOverrun(const UnpackState& s) {
  return s.bufferStreamOffset + static_cast<std::uint32_t>(s.bytePos) >
         s.deliveredBytes + static_cast<std::uint64_t>(kOverrunMargin);
}

void MultimediaStep(UnpackState& s) {
  const int symbol = DecodeSymbol(s, s.channelTables[s.currentChannel]);
  if (symbol == kSymbolChannelTables) {
    ReadCodeTables(s);
    return;
  }
  s.window[s.windowPos] = DecodeAudioByte(s, symbol);
  s.windowPos += 1;
  s.currentChannel += 1;
  if (s.currentChannel == s.channelCount) s.currentChannel = 0;
  s.bytesLeft -= 1;
}

void OrdinaryStep(UnpackState& s) {
  const int symbol = DecodeSymbol(s, s.mainTable);
  if (symbol < 256) {
    s.window[s.windowPos] = static_cast<std::uint8_t>(symbol);
    s.windowPos += 1;
    s.bytesLeft -= 1;
  } else if (symbol == kSymbolRepeatLast) {
    CopyMatch(s, s.lastLength, s.lastDistance);
  } else if (symbol < kSymbolShortMatch) {
    const std::uint32_t distance = s.oldDistances[(s.oldDistanceCount - symbol) & 3];
    const int k = DecodeSymbol(s, s.lengthTable);
    std::int32_t length = kLengthBase[k] + 2 + static_cast<std::int32_t>(ReadExtra(s, kLengthExtra[k]));
    length += (distance >= 0x101) + (distance >= 0x2000) + (distance >= 0x40000);
    CopyMatch(s, length, distance);
  } else if (symbol < kSymbolTableDefinition) {
    const int j = symbol - kSymbolShortMatch;
    const std::uint32_t distance = kShortBase[j] + 1 + ReadExtra(s, kShortExtra[j]);
    CopyMatch(s, 2, distance);
  } else if (symbol == kSymbolTableDefinition) {
    ReadCodeTables(s);
  } else {
    const int k = symbol - kSymbolLongMatch;
    std::int32_t length = kLengthBase[k] + 3 + static_cast<std::int32_t>(ReadExtra(s, kLengthExtra[k]));
    const int d = DecodeSymbol(s, s.distanceTable);
    const std::uint32_t distance = kDistanceBase[d] + 1 + ReadExtra(s, kDistanceExtra[d]);
    length += (distance >= 0x40000) + (distance >= 0x2000);
    CopyMatch(s, length, distance);
  }
}

}  // namespace

void CopyMatch(UnpackState& s, std::int32_t length, std::uint32_t distance) {
  s.oldDistances[s.oldDistanceCount & 3] = distance;
  s.oldDistanceCount += 1;
  s.lastDistance = distance;
  s.lastLength = length;
  s.bytesLeft -= length;
  std::uint8_t* const window = s.window;
  std::uint32_t pos = s.windowPos;
  for (std::int32_t i = 0; i < length; ++i) {
    window[pos] = window[(pos - distance) & kWindowMask];
    pos = (pos + 1) & kWindowMask;
  }
  s.windowPos = pos;
}

namespace {

void ReadPendingTables(UnpackState& s) {
  if (static_cast<std::uint32_t>(s.inputCount) < static_cast<std::uint32_t>(s.bytePos + 5)) return;
  if (s.audioMode) {
    if (DecodeSymbol(s, s.channelTables[s.currentChannel]) == kSymbolChannelTables)
      ReadCodeTables(s);
  } else {
    if (DecodeSymbol(s, s.mainTable) == kSymbolTableDefinition) ReadCodeTables(s);
  }
}

}  // namespace

void StartStream(UnpackState& s, std::uint8_t* window) {
  s.window = window;
  ResetUnpackState(s);
  RefillInput(s, true);
  ReadCodeTables(s);
  s.bytesLeft -= 1;
}

void EndStream(UnpackState& s) {
  ReadPendingTables(s);
  FlushWindow(s);
}

void DecodeStream(UnpackState& s, std::uint8_t* window) {
  StartStream(s, window);
  while (s.bytesLeft >= 0) {
    s.windowPos &= kWindowMask;
    if (static_cast<std::uint32_t>(s.bytePos) > kStepRefillAbove) RefillInput(s, false);
    if (InputOverrun(s)) break;
    if (((s.flushedPos - s.windowPos) & kWindowMask) < kFlushRoom && s.flushedPos != s.windowPos)
      FlushWindow(s);
    if (s.audioMode) MultimediaStep(s);
    else OrdinaryStep(s);
  }
  EndStream(s);
}

namespace {

// Stored bytes staged at a time when they come from a source.
constexpr std::size_t kStagingSize = 64 * 1024;

int Unpack(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
           std::uint8_t* outBegin, std::uint8_t* outEnd,
           void (*decode)(UnpackState&, std::uint8_t*), OutputReport report,
           InputSource source = nullptr, void* context = nullptr) {
  std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[kWindowSize]);
  std::unique_ptr<UnpackState> state(new (std::nothrow) UnpackState());
  if (!window || !state) return 0;
  UnpackState& s = *state;
  s.packedCursor = packedBegin;
  s.packedEnd = packedEnd;
  s.scrambleKey = kScrambleInitialKey;
  s.carryCount = 0;
  s.outBegin = outBegin;
  s.outCursor = outBegin;
  s.outEnd = outEnd;
  s.bytesLeft = static_cast<std::int32_t>(outEnd - outBegin);
  s.placed = report.placed;
  s.placedContext = report.context;
  std::unique_ptr<std::uint8_t[]> staging;
  if (source != nullptr) {
    staging.reset(new (std::nothrow) std::uint8_t[kStagingSize]);
    if (!staging) return 0;
    s.source = source;
    s.sourceContext = context;
    s.staging = staging.get();
    s.stagingSize = kStagingSize;
    s.packedCursor = s.packedEnd = s.staging;
  }
  decode(s, window.get());
  return 1;
}

}  // namespace

int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report) {
  return Unpack(packedBegin, packedEnd, outBegin, outEnd, DecodeStreamFast, report);
}

int UnpackPayloadFrom(InputSource source, void* context, std::uint8_t* outBegin,
                      std::uint8_t* outEnd, OutputReport report) {
  return Unpack(nullptr, nullptr, outBegin, outEnd, DecodeStreamFast, report, source, context);
}

int UnpackPayloadReference(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                           std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report) {
  return Unpack(packedBegin, packedEnd, outBegin, outEnd, DecodeStream, report);
}

}  // namespace tavo
