#include "packer/compress.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "packer/bit_writer.h"
#include "packer/code_lengths.h"
#include "packer/match_finder.h"
#include "packer/scramble.h"
#include "packer/symbol_codes.h"
#include "packer/table_definition.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {
namespace {

constexpr std::size_t kBlockTokens = 1 << 16;
constexpr std::size_t kAudioBlockBytes = 1 << 18;
constexpr std::uint32_t kMaxLength = 260;

enum class Kind : std::uint8_t { Literal, RepeatLast, OldDistance, Short, Long };

struct Token {
  Kind kind = Kind::Literal;
  std::uint8_t slot = 0;      // old-distance matches: 0 is the most recent
  std::uint16_t length = 1;   // bytes the token produces
  std::uint32_t value = 0;    // literal byte or distance
};

struct LevelParams {
  int depth;
  bool lazy;
};

LevelParams ParamsFor(int level) {
  static constexpr LevelParams kParams[] = {{4, false},  {8, false},   {16, true},
                                            {24, true},  {32, true},   {64, true},
                                            {128, true}, {256, true},  {1024, true}};
  return kParams[std::clamp(level, kMinLevel, kMaxLevel) - 1];
}

// The decoder's match state, mirrored so the parser can use the old
// distances and the repeat of the last match.
struct MatchState {
  std::uint32_t ring[4] = {};
  std::uint32_t count = 0;
  std::uint32_t lastDistance = 0;
  std::uint32_t lastLength = 0;

  std::uint32_t Old(int slot) const { return ring[(count - 1 - slot) & 3]; }
  void Push(std::uint32_t distance, std::uint32_t length) {
    ring[count & 3] = distance;
    count += 1;
    lastDistance = distance;
    lastLength = length;
  }
};

// Bit costs of each symbol, from the previous block's codes; a guess before
// the first block.
struct CostModel {
  std::uint8_t main[kMainSize];
  std::uint8_t distance[kDistanceSize];
  std::uint8_t length[kLengthSize];

  CostModel() {
    std::fill(std::begin(main), std::end(main), 8);
    std::fill(std::begin(distance), std::end(distance), 5);
    std::fill(std::begin(length), std::end(length), 4);
    for (int s = 256; s < kMainSize; ++s) main[s] = 7;
  }

  void Learn(const std::vector<std::uint8_t>& lengths) {
    auto take = [](std::uint8_t len) { return static_cast<std::uint8_t>(len == 0 ? 13 : len); };
    for (int i = 0; i < kMainSize; ++i) main[i] = take(lengths[i]);
    for (int i = 0; i < kDistanceSize; ++i) distance[i] = take(lengths[kMainSize + i]);
    for (int i = 0; i < kLengthSize; ++i) length[i] = take(lengths[kMainSize + kDistanceSize + i]);
  }
};

struct Choice {
  Token token;
  int gain = 0;  // bits saved against literals
};

class Compressor {
 public:
  Compressor(const std::uint8_t* data, std::size_t size, const CompressOptions& options)
      : data_(data),
        size_(size),
        options_(options),
        params_(ParamsFor(options.level)),
        finder_(data, size, params_.depth) {}

  std::vector<std::uint8_t> Run() {
    std::size_t pos = 0;
    for (const AudioRange& range : options_.audio) {
      CodeOrdinary(pos, range.begin);
      CodeAudio(range);
      pos = range.end;
    }
    CodeOrdinary(pos, size_);
    if (!wroteDefinition_) WriteOrdinaryBlock({}, false);  // an empty input still has its tables
    std::vector<std::uint8_t> bytes = out_.Finish();
    ScrambleStream(bytes);
    return bytes;
  }

 private:
  bool MoreFollows(std::size_t pos) const { return pos < size_; }

  int LiteralBits(std::size_t pos, std::uint32_t count) const {
    int bits = 0;
    const std::uint32_t n = std::min<std::uint32_t>(count, 32);
    for (std::uint32_t i = 0; i < n; ++i) bits += cost_.main[data_[pos + i]];
    if (count > n) bits += static_cast<int>((count - n) * 6);
    return bits;
  }

  int LengthBits(std::uint32_t v) const {
    const SymbolValue k = LengthSymbol(v);
    return cost_.length[k.symbol] + k.extraBits;
  }

  Choice Evaluate(std::size_t pos, std::size_t end) const {
    Choice best;
    best.token = {Kind::Literal, 0, 1, data_[pos]};
    const std::uint32_t left = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos, kMaxLength));
    if (left < 2) return best;
    auto consider = [&](const Token& token, int bits) {
      const int gain = LiteralBits(pos, token.length) - bits;
      if (gain > best.gain) best = {token, gain};
    };

    const std::uint32_t lastLength = state_.lastLength;
    const std::uint32_t lastDistance = state_.lastDistance;
    if (lastLength >= 2 && lastLength <= left && lastDistance != 0 && lastDistance <= pos &&
        finder_.MatchLength(pos, lastDistance, lastLength) == lastLength) {
      consider({Kind::RepeatLast, 0, static_cast<std::uint16_t>(lastLength), lastDistance},
               cost_.main[kSymbolRepeatLast]);
    }

    for (int slot = 0; slot < 4; ++slot) {
      const std::uint32_t distance = state_.Old(slot);
      if (distance == 0 || distance > pos) continue;
      const std::uint32_t inc = OldDistanceIncrements(distance);
      const std::uint32_t length = finder_.MatchLength(pos, distance, std::min(left, 257 + inc));
      if (length < 2 + inc) continue;
      consider({Kind::OldDistance, static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(length),
                distance},
               cost_.main[kSymbolOldDistance + slot] + LengthBits(length - 2 - inc));
    }

    const MatchCandidate longest = finder_.Longest(pos, left);
    if (longest.length >= 3) {
      const std::uint32_t inc = LongMatchIncrements(longest.distance);
      const std::uint32_t length = std::min(longest.length, 258 + inc);
      if (length >= 3 + inc) {
        const SymbolValue k = LengthSymbol(length - 3 - inc);
        const SymbolValue d = DistanceSymbol(longest.distance - 1);
        consider({Kind::Long, 0, static_cast<std::uint16_t>(length), longest.distance},
                 cost_.main[kSymbolLongMatch + k.symbol] + k.extraBits +
                     cost_.distance[d.symbol] + d.extraBits);
      }
    }

    const std::uint32_t pair = finder_.NearestPair(pos);
    if (pair != 0 && pair <= 256) {
      const SymbolValue j = ShortSymbol(pair - 1);
      consider({Kind::Short, 0, 2, pair}, cost_.main[kSymbolShortMatch + j.symbol] + j.extraBits);
    }
    return best;
  }

  void CodeOrdinary(std::size_t pos, std::size_t end) {
    std::vector<Token> tokens;
    tokens.reserve(kBlockTokens);
    bool havePending = false;
    Choice pending;
    while (pos < end) {
      Choice choice = havePending ? pending : Evaluate(pos, end);
      havePending = false;
      if (params_.lazy && choice.token.kind != Kind::Literal && pos + 1 < end) {
        finder_.Insert(pos);
        pending = Evaluate(pos + 1, end);
        havePending = true;
        if (pending.gain > choice.gain + cost_.main[data_[pos]] / 2) {
          choice.token = {Kind::Literal, 0, 1, data_[pos]};
        }
        Advance(choice.token, pos, true);
      } else {
        Advance(choice.token, pos, false);
      }
      tokens.push_back(choice.token);
      pos += choice.token.length;
      if (choice.token.length != 1) havePending = false;
      if (tokens.size() >= kBlockTokens || pos == end) {
        WriteOrdinaryBlock(tokens, MoreFollows(pos));
        tokens.clear();
        havePending = false;
        Report(pos);
      }
    }
  }

  // Updates the chains and the mirrored match state for a chosen token.
  void Advance(const Token& token, std::size_t pos, bool firstInserted) {
    for (std::size_t p = pos + (firstInserted ? 1 : 0); p < pos + token.length; ++p) finder_.Insert(p);
    if (token.kind != Kind::Literal) state_.Push(token.value, token.length);
  }

  void WriteOrdinaryBlock(const std::vector<Token>& tokens, bool more) {
    std::vector<std::uint32_t> main(kMainSize, 0), distance(kDistanceSize, 0), length(kLengthSize, 0);
    for (const Token& t : tokens) {
      switch (t.kind) {
        case Kind::Literal: main[t.value] += 1; break;
        case Kind::RepeatLast: main[kSymbolRepeatLast] += 1; break;
        case Kind::OldDistance:
          main[kSymbolOldDistance + t.slot] += 1;
          length[LengthSymbol(t.length - 2 - OldDistanceIncrements(t.value)).symbol] += 1;
          break;
        case Kind::Short: main[kSymbolShortMatch + ShortSymbol(t.value - 1).symbol] += 1; break;
        case Kind::Long: {
          main[kSymbolLongMatch + LengthSymbol(t.length - 3 - LongMatchIncrements(t.value)).symbol] += 1;
          distance[DistanceSymbol(t.value - 1).symbol] += 1;
          break;
        }
      }
    }
    if (more) main[kSymbolTableDefinition] += 1;

    std::vector<std::uint8_t> lengths = LimitedCodeLengths(main, kMaxCodeLength);
    const std::vector<std::uint8_t> distanceLengths = LimitedCodeLengths(distance, kMaxCodeLength);
    const std::vector<std::uint8_t> lengthLengths = LimitedCodeLengths(length, kMaxCodeLength);
    const std::vector<std::uint16_t> mainCodes = CanonicalCodes(lengths);
    const std::vector<std::uint16_t> distanceCodes = CanonicalCodes(distanceLengths);
    const std::vector<std::uint16_t> lengthCodes = CanonicalCodes(lengthLengths);
    lengths.insert(lengths.end(), distanceLengths.begin(), distanceLengths.end());
    lengths.insert(lengths.end(), lengthLengths.begin(), lengthLengths.end());

    WriteTableDefinition(out_, false, channelCount_, lengths, kept_);
    wroteDefinition_ = true;
    auto putMain = [&](int s) { out_.Put(mainCodes[s], lengths[s]); };
    for (const Token& t : tokens) {
      switch (t.kind) {
        case Kind::Literal: putMain(static_cast<int>(t.value)); break;
        case Kind::RepeatLast: putMain(kSymbolRepeatLast); break;
        case Kind::OldDistance: {
          putMain(kSymbolOldDistance + t.slot);
          const SymbolValue k = LengthSymbol(t.length - 2 - OldDistanceIncrements(t.value));
          out_.Put(lengthCodes[k.symbol], lengthLengths[k.symbol]);
          out_.Put(k.extra, k.extraBits);
          break;
        }
        case Kind::Short: {
          const SymbolValue j = ShortSymbol(t.value - 1);
          putMain(kSymbolShortMatch + j.symbol);
          out_.Put(j.extra, j.extraBits);
          break;
        }
        case Kind::Long: {
          const SymbolValue k = LengthSymbol(t.length - 3 - LongMatchIncrements(t.value));
          putMain(kSymbolLongMatch + k.symbol);
          out_.Put(k.extra, k.extraBits);
          const SymbolValue d = DistanceSymbol(t.value - 1);
          out_.Put(distanceCodes[d.symbol], distanceLengths[d.symbol]);
          out_.Put(d.extra, d.extraBits);
          break;
        }
      }
    }
    if (more) putMain(kSymbolTableDefinition);
    cost_.Learn(lengths);
  }

  void CodeAudio(const AudioRange& range) {
    const int channels = range.channels;
    std::vector<std::uint8_t> residuals;
    for (std::size_t pos = range.begin; pos < range.end;) {
      const std::size_t blockEnd = std::min(range.end, pos + kAudioBlockBytes);
      // The channel the decoder starts the block on: a multimedia definition
      // sends it back to 0 only when it is not below the new count.
      channelCount_ = static_cast<std::uint32_t>(channels);
      if (currentChannel_ >= channelCount_) currentChannel_ = 0;
      const std::uint32_t firstChannel = currentChannel_;

      residuals.clear();
      std::vector<std::uint32_t> frequencies(channels * kChannelSize, 0);
      std::uint32_t channel = firstChannel;
      for (std::size_t p = pos; p < blockEnd; ++p) {
        ChannelPredictor& predictor = predictors_[channel];
        const std::uint8_t residual =
            static_cast<std::uint8_t>(PredictAudioByte(predictor, lastAudioDelta_) - data_[p]);
        DecodeAudioByte(predictor, lastAudioDelta_, residual);
        residuals.push_back(residual);
        frequencies[channel * kChannelSize + residual] += 1;
        channel = channel + 1 == channelCount_ ? 0 : channel + 1;
      }
      const bool more = MoreFollows(blockEnd);
      if (more) {
        for (int c = 0; c < channels; ++c) frequencies[c * kChannelSize + kSymbolChannelTables] += 1;
      }

      std::vector<std::uint8_t> lengths;
      std::vector<std::vector<std::uint16_t>> codes;
      for (int c = 0; c < channels; ++c) {
        const std::vector<std::uint32_t> part(frequencies.begin() + c * kChannelSize,
                                              frequencies.begin() + (c + 1) * kChannelSize);
        const std::vector<std::uint8_t> partLengths = LimitedCodeLengths(part, kMaxCodeLength);
        codes.push_back(CanonicalCodes(partLengths));
        lengths.insert(lengths.end(), partLengths.begin(), partLengths.end());
      }

      // The block before this one has already announced the definition.
      WriteTableDefinition(out_, true, channels, lengths, kept_);
      wroteDefinition_ = true;
      audioCodes_ = codes;
      audioLengths_ = lengths;

      channel = firstChannel;
      for (const std::uint8_t residual : residuals) {
        out_.Put(codes[channel][residual], lengths[channel * kChannelSize + residual]);
        channel = channel + 1 == channelCount_ ? 0 : channel + 1;
      }
      currentChannel_ = channel;
      if (more) WriteSwitchSymbol();
      pos = blockEnd;
      Report(pos);
    }
  }

  void WriteSwitchSymbol() {
    out_.Put(audioCodes_[currentChannel_][kSymbolChannelTables],
             audioLengths_[currentChannel_ * kChannelSize + kSymbolChannelTables]);
  }

  void Report(std::size_t done) const {
    if (options_.progress) options_.progress(done);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  const CompressOptions& options_;
  LevelParams params_;
  MatchFinder finder_;
  MatchState state_;
  CostModel cost_;
  BitWriter out_;
  KeptLengths kept_{};
  bool wroteDefinition_ = false;

  // Multimedia state, mirrored from the decoder.
  std::uint32_t channelCount_ = 1;
  std::uint32_t currentChannel_ = 0;
  ChannelPredictor predictors_[4];
  std::int32_t lastAudioDelta_ = 0;
  std::vector<std::vector<std::uint16_t>> audioCodes_;
  std::vector<std::uint8_t> audioLengths_;
};

void CheckRanges(const std::vector<AudioRange>& ranges, std::size_t size) {
  std::size_t end = 0;
  for (const AudioRange& r : ranges) {
    if (r.begin < end || r.end < r.begin || r.end > size || r.channels < 1 || r.channels > 4)
      throw std::invalid_argument("multimedia ranges must be sorted, disjoint, inside the input, 1..4 channels");
    end = r.end;
  }
}

}  // namespace

std::vector<std::uint8_t> CompressImage(const std::uint8_t* data, std::size_t size,
                                        const CompressOptions& options) {
  CheckRanges(options.audio, size);
  std::vector<AudioRange> ranges;
  for (const AudioRange& r : options.audio)
    if (r.end > r.begin) ranges.push_back(r);
  CompressOptions effective = options;
  effective.audio = ranges;
  return Compressor(data, size, effective).Run();
}

}  // namespace tavo::packer
