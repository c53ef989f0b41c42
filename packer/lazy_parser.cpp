#include "packer/lazy_parser.h"

#include <algorithm>

namespace tavo::packer {
namespace {

// Searches without a match in a row before the parser starts skipping, how
// many more make the step one longer, and the longest step.
constexpr std::uint32_t kSkipAfter = 64;
constexpr int kSkipGrowthShift = 5;
constexpr std::size_t kMaxSkipStep = 32;
// At the longest step the searches move to beacons (about one position in
// 128), at most this far apart.
constexpr std::size_t kMaxBeaconGap = 1024;
// The shortest match that stops the skipping.
constexpr std::uint32_t kUsefulLength = 4;

}  // namespace

// Bits of count literals from pos, the 33rd and later at a flat 6: a long
// match is taken whatever its bytes would cost one by one.
int LazyParser::LiteralBits(std::size_t pos, std::uint32_t count, const CostModel& costs) {
  const std::uint32_t n = std::min<std::uint32_t>(count, 32);
  if (pos + n > prefixEnd_) {
    // A little further than asked: the next searches ask for what follows.
    const std::size_t to = std::min(segmentEnd_, std::max<std::size_t>(pos + n, prefixEnd_ + 256));
    for (std::size_t i = prefixEnd_; i < to; ++i)
      literalPrefix_[i - prefixBase_ + 1] = literalPrefix_[i - prefixBase_] + costs.main[data_[i]];
    prefixEnd_ = to;
  }
  const std::size_t at = pos - prefixBase_;
  return static_cast<int>(literalPrefix_[at + n] - literalPrefix_[at] + (count - n) * 6);
}

LazyParser::Choice LazyParser::Evaluate(std::size_t pos, std::size_t end,
                                        const CostModel& costs) {
  Choice best;
  best.token = {Kind::Literal, 0, 1, data_[pos]};
  const std::uint32_t left = static_cast<std::uint32_t>(std::min<std::size_t>(end - pos, kMaxLength));
  if (left < 2) return best;
  auto consider = [&](const Token& token) {
    const int gain = LiteralBits(pos, token.length, costs) - costs.Bits(token);
    if (gain > best.gain) best = {token, gain};
  };

  const std::uint32_t lastLength = state_.lastLength;
  const std::uint32_t lastDistance = state_.lastDistance;
  if (lastLength >= 2 && lastLength <= left && lastDistance != 0 && lastDistance <= pos &&
      finder_.PairRepeats(pos, lastDistance) && finder_.MatchLength(pos, lastDistance, lastLength) == lastLength) {
    consider({Kind::RepeatLast, 0, static_cast<std::uint16_t>(lastLength), lastDistance});
  }

  for (int slot = 0; slot < 4; ++slot) {
    const std::uint32_t distance = state_.Old(slot);
    if (distance == 0 || distance > pos || !finder_.PairRepeats(pos, distance)) continue;
    const std::uint32_t inc = OldDistanceIncrements(distance);
    const std::uint32_t length = finder_.MatchLength(pos, distance, std::min(left, 257 + inc));
    if (length < 2 + inc) continue;
    consider({Kind::OldDistance, static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(length),
              distance});
  }

  const MatchCandidate longest = finder_.Longest(pos, left, nice_);
  if (longest.length >= 3) {
    const std::uint32_t inc = LongMatchIncrements(longest.distance);
    const std::uint32_t length = std::min(longest.length, 258 + inc);
    if (length >= 3 + inc)
      consider({Kind::Long, 0, static_cast<std::uint16_t>(length), longest.distance});
  }

  const std::uint32_t pair = finder_.NearestPair(pos);
  if (pair != 0 && pair <= 256) consider({Kind::Short, 0, 2, pair});
  return best;
}

void LazyParser::Parse(std::size_t pos, std::size_t end, const CostModel& costs,
                       std::vector<Token>& tokens) {
  prefixBase_ = pos;
  prefixEnd_ = pos;
  segmentEnd_ = end;
  if (literalPrefix_.size() < end - pos + 1) literalPrefix_.resize(end - pos + 1);
  literalPrefix_[0] = 0;
  bool havePending = false;
  Choice pending;
  while (pos < end) {
    if (!havePending && misses_ >= kSkipAfter) {
      // Data that has offered nothing for a while rarely starts to: search
      // only every step-th position. Of the others only the anchors are
      // inserted: a later copy of this data meets the same anchors among
      // its searched positions, and is found within a few hundred bytes.
      const std::size_t step =
          std::min<std::size_t>(1 + ((misses_ - kSkipAfter) >> kSkipGrowthShift), kMaxSkipStep);
      const std::size_t from = pos;
      if (step < kMaxSkipStep) {
        const std::size_t skipEnd = std::min(end, pos + step - 1);
        for (; (pos = finder_.NextAnchor(pos, skipEnd)) < skipEnd; ++pos) finder_.Insert(pos);
      } else {
        // As far as it goes: the next search is at the next beacon (every
        // beacon is an anchor).
        const std::size_t skipEnd = std::min(end, pos + kMaxBeaconGap);
        for (; (pos = finder_.NextAnchor(pos, skipEnd)) < skipEnd && !finder_.IsBeacon(pos); ++pos)
          finder_.Insert(pos);
      }
      // The stretch passed over goes to the blocks as one token.
      if (pos != from)
        tokens.push_back({Kind::Literals, 0, static_cast<std::uint16_t>(pos - from),
                          static_cast<std::uint32_t>(from)});
      misses_ += static_cast<std::uint32_t>(pos - from);
      if (pos > prefixEnd_) {
        // The running sum starts again here, past the bytes not searched.
        prefixBase_ = pos;
        prefixEnd_ = pos;
        literalPrefix_[0] = 0;
      }
      if (pos == end) break;
    }
    // The search's table row is a likely cache miss: asked for one search
    // ahead, it arrives while this one runs.
    finder_.Prefetch(pos + 1);
    Choice choice = havePending ? pending : Evaluate(pos, end, costs);
    havePending = false;
    bool firstInserted = false;
    if (choice.token.length > 1) finder_.Prefetch(pos + choice.token.length);
    if (lazy_ && choice.token.kind != Kind::Literal && choice.token.length < lazyBelow_ &&
        pos + 1 < end) {
      finder_.Insert(pos);
      firstInserted = true;
      pending = Evaluate(pos + 1, end, costs);
      havePending = true;
      if (pending.gain > choice.gain + costs.main[data_[pos]] / 2) {
        choice.token = {Kind::Literal, 0, 1, data_[pos]};
      }
    }
    finder_.InsertRange(pos + (firstInserted ? 1 : 0), pos + choice.token.length);
    if (choice.token.kind != Kind::Literal) {
      state_.Push(choice.token.value, choice.token.length);
      // Noise offers two- and three-byte matches every few hundred bytes:
      // such a match only ends the skipping, a longer one says the data has
      // started to repeat.
      misses_ = choice.token.length >= kUsefulLength ? 0 : std::min(misses_, kSkipAfter);
    } else if (!havePending) {
      misses_ += 1;
    }
    tokens.push_back(choice.token);
    pos += choice.token.length;
    if (choice.token.length != 1) havePending = false;
  }
}

}  // namespace tavo::packer
