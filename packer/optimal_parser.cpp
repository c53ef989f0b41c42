#include "packer/optimal_parser.h"

#include <algorithm>
#include <limits>

namespace tavo::packer {

// Whole-choice prices for the optimal parser, from a cost model.
struct UnitParser::Prices {
  std::uint32_t literal[256];
  std::uint32_t repeatLast;
  std::uint32_t oldSlot[4];
  std::uint32_t shortMatch[256];               // by distance - 1
  std::uint32_t oldLength[4][kMaxLength + 1];  // by increments, then length
  std::uint32_t longLength[3][kMaxLength + 1];
  std::uint32_t distance[kDistanceSize];  // symbol bits, without extra bits

  explicit Prices(const CostModel& c) {
    for (int b = 0; b < 256; ++b) literal[b] = c.main[b];
    repeatLast = c.main[kSymbolRepeatLast];
    for (int s = 0; s < 4; ++s) oldSlot[s] = c.main[kSymbolOldDistance + s];
    for (std::uint32_t v = 0; v < 256; ++v) {
      const SymbolValue j = ShortSymbol(v);
      shortMatch[v] = c.main[kSymbolShortMatch + j.symbol] + j.extraBits;
    }
    constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max() / 4;
    for (std::uint32_t inc = 0; inc < 4; ++inc) {
      for (std::uint32_t len = 0; len <= kMaxLength; ++len) {
        oldLength[inc][len] = kNever;
        if (len >= 2 + inc && len - 2 - inc <= 255) {
          const SymbolValue k = LengthSymbol(len - 2 - inc);
          oldLength[inc][len] = c.length[k.symbol] + k.extraBits;
        }
        if (inc < 3) {
          longLength[inc][len] = kNever;
          if (len >= 3 + inc && len - 3 - inc <= 255) {
            const SymbolValue k = LengthSymbol(len - 3 - inc);
            longLength[inc][len] = c.main[kSymbolLongMatch + k.symbol] + k.extraBits;
          }
        }
      }
    }
    for (int d = 0; d < kDistanceSize; ++d) distance[d] = c.distance[d];
  }

  std::uint32_t Distance(std::uint32_t distance) const {
    const SymbolValue d = DistanceSymbol(distance - 1);
    return this->distance[d.symbol] + d.extraBits;
  }
};

namespace {

// Positions in a row without a useful match before the finder starts
// skipping, how many more make the step one longer, and the longest step:
// the tree's search is most of the upper levels' time on data that does not
// compress. A skipped position is neither searched nor inserted; the short
// steps keep what repeats such data findable. Matches of 3 bytes do not
// count as useful: random bytes offer one every few dozen positions within
// the window, and they hardly ever pay for their distance there.
constexpr std::uint32_t kTreeSkipAfter = 64;
constexpr int kTreeSkipGrowthShift = 6;
constexpr std::uint32_t kMaxTreeSkipStep = 8;
constexpr std::uint32_t kTreeUsefulLength = 4;

// Inside a run of one byte this long, positions are neither searched nor
// inserted: a tree holding every position of a long run sends the searches
// of everything else with the same first bytes down the run's path, and
// they end before the nodes that would have paid. The run itself is
// reached from its first position, at distance 1.
constexpr std::uint32_t kRunSkipLength = 64;

// After a match as long as the tree compares (a file met twice, say), the
// next positions are neither searched nor inserted. Inserted, each would
// take the place of its equal in the earlier copy, and the tree would lose
// the older nodes that later, not quite equal, data still matches best.
// The copy is reached from the positions searched among them and through
// its old distance.
constexpr std::size_t kCopySkip = 4;

// Match lengths a price-learning pass tries one by one.
constexpr std::uint32_t kLearningLengths = 4;

}  // namespace

void GatherMatches(TreeMatchFinder& tree, Unit& unit, std::uint32_t& misses) {
  const std::size_t n = unit.end - unit.begin;
  unit.matchStart.assign(n + 1, 0);
  unit.pairDistance.assign(n, 0);
  unit.matches.clear();
  unit.matches.reserve(n * 2);
  MatchCandidate found[kMaxLength + 1];
  std::size_t skipEnd = 0;  // positions before it are passed over (in a run, or a copy)
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = unit.begin + i;
    unit.pairDistance[i] = tree.NearestPair(pos);
    unit.matchStart[i] = static_cast<std::uint32_t>(unit.matches.size());
    if (pos < skipEnd) continue;
    if (misses >= kTreeSkipAfter) {
      const std::uint32_t step = std::min(1 + ((misses - kTreeSkipAfter) >> kTreeSkipGrowthShift),
                                          kMaxTreeSkipStep);
      if (pos % step != 0) {
        misses += 1;
        continue;
      }
    }
    const std::size_t count = tree.FindAndInsert(pos, kMaxLength, found);
    misses = count == 0 || found[count - 1].length < kTreeUsefulLength ? misses + 1 : 0;
    if (count != 0 && found[count - 1].distance == 1 && found[count - 1].length >= kRunSkipLength)
      skipEnd = pos + found[count - 1].length - 1;
    if (count != 0 && found[count - 1].length == kMaxLength) skipEnd = std::max(skipEnd, pos + 1 + kCopySkip);
    unit.matches.insert(unit.matches.end(), found, found + count);
  }
  unit.matchStart[n] = static_cast<std::uint32_t>(unit.matches.size());
}

void UnitParser::Parse(Unit& unit) {
  state_ = MatchState();
  CostModel model;
  unit.segments.clear();
  for (std::size_t pos = unit.begin; pos < unit.end; pos += kParseBytes) {
    const std::size_t end = std::min(unit.end, pos + kParseBytes);
    std::vector<Token>& tokens = unit.segments.emplace_back();
    ParseSegment(unit, pos, end, model, tokens);
  }
}

void UnitParser::ParseSegment(const Unit& unit, std::size_t begin, std::size_t end,
                              CostModel& model, std::vector<Token>& tokens) {
  // A unit's first segment starts from default prices: one more pass
  // makes up for them.
  const int passes = params_.passes + (begin == unit.begin ? 1 : 0);
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) tokens.clear();
    // The passes before the last only learn prices: they try each match's
    // short lengths and its whole length, not every length between, which
    // changes the prices they learn very little.
    const std::uint32_t eachLengthUpTo = pass + 1 < passes ? kLearningLengths : kMaxLength;
    ParsePass(unit, begin, end, Prices(model), eachLengthUpTo, tokens);
    // Price the next pass, and the next segment's first, with what this
    // parse uses.
    Histogram h;
    for (const Token& t : tokens) h.Add(t);
    model.Learn(OrdinaryLengths(h, true, 8));
  }
  for (const Token& t : tokens)
    if (t.kind != Kind::Literal) state_.Push(t.value, t.length);
}

void UnitParser::ParsePass(const Unit& unit, std::size_t begin, std::size_t end,
                           const Prices& prices, std::uint32_t eachLengthUpTo,
                           std::vector<Token>& tokens) {
  const std::size_t n = end - begin;
  const std::size_t offset = begin - unit.begin;
  constexpr std::uint32_t kInfinite = std::numeric_limits<std::uint32_t>::max();
  nodes_.resize(n + 1);
  costs_.assign(n + 1, kInfinite);
  std::uint32_t* const costs = costs_.data();
  Node& first = nodes_[0];
  costs[0] = 0;
  for (int s = 0; s < 4; ++s) first.recent[s] = state_.Old(s);
  first.lastLength = state_.lastLength;

  for (std::size_t i = 0; i < n; ++i) {
    Node& from = nodes_[i];
    if (i > 0) {
      // The node's way in is final now: take the match state it leaves
      // from the node that way starts at, once, rather than at every relax.
      const Node& before = nodes_[i - from.length];
      if (from.kind == Kind::Literal) {
        // Four plain copies: a copy of the array becomes a call to memmove,
        // which costs more than the rest of this step.
        for (int s = 0; s < 4; ++s) from.recent[s] = before.recent[s];
        from.lastLength = before.lastLength;
      } else {
        from.recent[0] = from.value;
        from.recent[1] = before.recent[0];
        from.recent[2] = before.recent[1];
        from.recent[3] = before.recent[2];
        from.lastLength = from.length;
      }
    }
    const std::uint32_t base = costs[i];
    const std::size_t pos = begin + i;
    auto relax = [&](std::size_t to, std::uint32_t cost, Kind kind, std::uint8_t slot,
                     std::uint32_t value, std::uint32_t length) {
      if (cost >= costs[to]) return;
      costs[to] = cost;
      Node& target = nodes_[to];
      target.kind = kind;
      target.slot = slot;
      target.value = value;
      target.length = static_cast<std::uint16_t>(length);
    };

    relax(i + 1, base + prices.literal[data_[pos]], Kind::Literal, 0, data_[pos], 1);
    const std::uint32_t left = static_cast<std::uint32_t>(std::min<std::size_t>(n - i, kMaxLength));
    if (left < 2) continue;

    const MatchCandidate* found = unit.matches.data() + unit.matchStart[offset + i];
    const std::size_t foundCount = unit.matchStart[offset + i + 1] - unit.matchStart[offset + i];
    if (foundCount != 0 && found[foundCount - 1].length >= params_.nice) {
      // A long match: take it whole, other choices here hardly ever win.
      const MatchCandidate m = found[foundCount - 1];
      const std::uint32_t inc = LongMatchIncrements(m.distance);
      const std::uint32_t length = std::min({m.length, left, 258 + inc});
      if (length >= 3 + inc) {
        relax(i + length, base + prices.longLength[inc][length] + prices.Distance(m.distance),
              Kind::Long, 0, m.distance, length);
        continue;
      }
    }

    const std::uint32_t lastLength = from.lastLength;
    const std::uint32_t lastDistance = from.recent[0];
    if (lastLength >= 2 && lastLength <= left && lastDistance != 0 && lastDistance <= pos &&
        CommonLength(data_ + pos, data_ + pos - lastDistance, lastLength) == lastLength) {
      relax(i + lastLength, base + prices.repeatLast, Kind::RepeatLast, 0, lastDistance,
            lastLength);
    }

    for (int slot = 0; slot < 4; ++slot) {
      const std::uint32_t distance = from.recent[slot];
      // Most old distances do not match here at all: two bytes tell.
      if (distance == 0 || distance > pos || data_[pos] != data_[pos - distance] ||
          data_[pos + 1] != data_[pos + 1 - distance])
        continue;
      bool seen = false;
      for (int s = 0; s < slot; ++s) seen |= from.recent[s] == distance;
      if (seen) continue;
      const std::uint32_t inc = OldDistanceIncrements(distance);
      const std::uint32_t length =
          CommonLength(data_ + pos, data_ + pos - distance, std::min(left, 257 + inc));
      const std::uint32_t slotBits = base + prices.oldSlot[slot];
      // A long one is tried whole only, as a long match is: inside a copy
      // every position repeats the copy's distance this far.
      const std::uint32_t each = length >= params_.nice ? 0 : std::min(length, eachLengthUpTo);
      for (std::uint32_t len = 2 + inc; len <= each; ++len)
        relax(i + len, slotBits + prices.oldLength[inc][len], Kind::OldDistance,
              static_cast<std::uint8_t>(slot), distance, len);
      if (length > each)
        relax(i + length, slotBits + prices.oldLength[inc][length], Kind::OldDistance,
              static_cast<std::uint8_t>(slot), distance, length);
    }

    const std::uint32_t pair = unit.pairDistance[offset + i];
    if (pair != 0 && pair <= 256)
      relax(i + 2, base + prices.shortMatch[pair - 1], Kind::Short, 0, pair, 2);

    std::uint32_t covered = 2;
    for (std::size_t k = 0; k < foundCount; ++k) {
      const MatchCandidate m = found[k];
      const std::uint32_t inc = LongMatchIncrements(m.distance);
      const std::uint32_t longest = std::min({m.length, left, 258 + inc});
      const std::uint32_t distanceBits = base + prices.Distance(m.distance);
      const std::uint32_t each = std::min(longest, std::max(covered, eachLengthUpTo));
      for (std::uint32_t len = std::max(covered + 1, 3 + inc); len <= each; ++len)
        relax(i + len, distanceBits + prices.longLength[inc][len], Kind::Long, 0, m.distance, len);
      if (longest > each)
        relax(i + longest, distanceBits + prices.longLength[inc][longest], Kind::Long, 0,
              m.distance, longest);
      covered = std::max(covered, longest);
    }
  }

  const std::size_t start = tokens.size();
  for (std::size_t at = n; at > 0;) {
    const Node& node = nodes_[at];
    tokens.push_back({node.kind, node.slot, node.length, node.value});
    at -= node.length;
  }
  std::reverse(tokens.begin() + static_cast<std::ptrdiff_t>(start), tokens.end());
}

}  // namespace tavo::packer
