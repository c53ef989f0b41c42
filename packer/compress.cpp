#include "packer/compress.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "packer/audio_detect.h"
#include "packer/bit_writer.h"
#include "packer/code_lengths.h"
#include "packer/match_finder.h"
#include "packer/scramble.h"
#include "packer/symbol_codes.h"
#include "packer/table_definition.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {
namespace {

// Ordinary data is parsed in segments of this many input bytes; each segment
// either joins the open block or starts a new one, whichever is smaller.
constexpr std::size_t kSegmentBytes = 1 << 16;
// The upper levels parse shorter segments, so their prices follow the data
// more closely, and parse units of several segments each on its own (see
// UnitParser); fixed sizes, so the output does not depend on the thread
// count.
constexpr std::size_t kParseBytes = 1 << 15;
constexpr std::size_t kUnitBytes = 8 * kParseBytes;
// ... and add their parses to the blocks in pieces of this many input bytes,
// so tables can change often where the data does.
constexpr std::size_t kSplitBytes = 1 << 13;
// A block is closed when it holds this many tokens, to bound memory.
constexpr std::size_t kMaxBlockTokens = 1 << 18;
constexpr std::size_t kAudioBlockBytes = 1 << 18;
constexpr std::uint32_t kMaxLength = 260;
constexpr std::uint32_t kUnusedSymbolBits = 13;

enum class Kind : std::uint8_t { Literal, RepeatLast, OldDistance, Short, Long };

struct Token {
  Kind kind = Kind::Literal;
  std::uint8_t slot = 0;      // old-distance matches: 0 is the most recent
  std::uint16_t length = 1;   // bytes the token produces
  std::uint32_t value = 0;    // literal byte or distance
};

struct LevelParams {
  int depth;    // chain steps or tree nodes per search
  bool lazy;    // greedy/lazy levels: one step of lookahead
  int passes;   // optimal levels: parses of each segment, 0 for greedy/lazy
  std::uint32_t nice;  // optimal levels: a match this long is taken at once
};

LevelParams ParamsFor(int level) {
  static constexpr LevelParams kParams[] = {
      {2, false, 0, 0},  {6, false, 0, 0},  {8, true, 0, 0},   {16, true, 0, 0},
      {48, true, 0, 0},  {16, false, 1, 32}, {32, false, 2, 64}, {64, false, 2, 128},
      {128, false, 3, 260}};
  LevelParams p = kParams[std::clamp(level, kMinLevel, kMaxLevel) - 1];
  return p;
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

// Symbol counts of a run of tokens, one array per alphabet.
struct Histogram {
  std::array<std::uint32_t, kMainSize> main{};
  std::array<std::uint32_t, kDistanceSize> distance{};
  std::array<std::uint32_t, kLengthSize> length{};

  void Add(const Token& t) {
    switch (t.kind) {
      case Kind::Literal: main[t.value] += 1; break;
      case Kind::RepeatLast: main[kSymbolRepeatLast] += 1; break;
      case Kind::OldDistance:
        main[kSymbolOldDistance + t.slot] += 1;
        length[LengthSymbol(t.length - 2 - OldDistanceIncrements(t.value)).symbol] += 1;
        break;
      case Kind::Short: main[kSymbolShortMatch + ShortSymbol(t.value - 1).symbol] += 1; break;
      case Kind::Long:
        main[kSymbolLongMatch + LengthSymbol(t.length - 3 - LongMatchIncrements(t.value)).symbol] += 1;
        distance[DistanceSymbol(t.value - 1).symbol] += 1;
        break;
    }
  }
  void Add(const Histogram& other) {
    for (int i = 0; i < kMainSize; ++i) main[i] += other.main[i];
    for (int i = 0; i < kDistanceSize; ++i) distance[i] += other.distance[i];
    for (int i = 0; i < kLengthSize; ++i) length[i] += other.length[i];
  }
};

// The work array of an ordinary definition (main, distance, length lengths).
std::vector<std::uint8_t> OrdinaryLengths(const Histogram& h, bool announcesMore, int smoothing = 0) {
  auto limited = [&](const auto& counts, int extra) {
    std::vector<std::uint32_t> f(counts.begin(), counts.end());
    if (smoothing != 0)
      for (auto& v : f) v = v * smoothing + 1;
    if (extra >= 0) f[extra] += 1;
    return LimitedCodeLengths(f, kMaxCodeLength);
  };
  std::vector<std::uint8_t> lengths = limited(h.main, announcesMore ? kSymbolTableDefinition : -1);
  const std::vector<std::uint8_t> d = limited(h.distance, -1);
  const std::vector<std::uint8_t> l = limited(h.length, -1);
  lengths.insert(lengths.end(), d.begin(), d.end());
  lengths.insert(lengths.end(), l.begin(), l.end());
  return lengths;
}

// Bits of the symbols of h under the given lengths; extra bits are left out,
// they do not depend on the tables.
std::uint64_t SymbolBits(const Histogram& h, const std::vector<std::uint8_t>& lengths) {
  std::uint64_t bits = 0;
  for (int i = 0; i < kMainSize; ++i) bits += std::uint64_t{h.main[i]} * lengths[i];
  for (int i = 0; i < kDistanceSize; ++i) bits += std::uint64_t{h.distance[i]} * lengths[kMainSize + i];
  for (int i = 0; i < kLengthSize; ++i)
    bits += std::uint64_t{h.length[i]} * lengths[kMainSize + kDistanceSize + i];
  return bits;
}

// Bit costs of each symbol, from code lengths; a guess before the first block.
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
    auto take = [](std::uint8_t len) {
      return static_cast<std::uint8_t>(len == 0 ? kUnusedSymbolBits : len);
    };
    for (int i = 0; i < kMainSize; ++i) main[i] = take(lengths[i]);
    for (int i = 0; i < kDistanceSize; ++i) distance[i] = take(lengths[kMainSize + i]);
    for (int i = 0; i < kLengthSize; ++i) length[i] = take(lengths[kMainSize + kDistanceSize + i]);
  }
};

// Whole-choice prices for the optimal parser, from a cost model.
struct Prices {
  std::uint32_t literal[256];
  std::uint32_t repeatLast;
  std::uint32_t oldSlot[4];
  std::uint32_t shortMatch[256];              // by distance - 1
  std::uint32_t oldLength[4][kMaxLength + 1];  // by increments, then length
  std::uint32_t longLength[3][kMaxLength + 1];
  std::uint32_t distance[kDistanceSize];      // symbol bits, without extra bits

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

struct Choice {
  Token token;
  int gain = 0;  // bits saved against literals
};

// One position of the optimal parse: the cheapest way found to reach it, and
// the match state that way leaves behind.
struct Node {
  std::uint32_t cost;
  std::uint32_t value;
  std::uint16_t length;
  Kind kind;
  std::uint8_t slot;
  std::uint32_t recent[4];  // old distances, most recent first
  std::uint32_t lastLength;
};

// A run of the input parsed on its own: the matches of each of its positions
// (found by the one tree, in input order), then its parse, one run of tokens
// per segment.
struct Unit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<MatchCandidate> matches;
  std::vector<std::uint32_t> matchStart;  // per position, and one past the last
  std::vector<std::uint32_t> pairDistance;
  std::vector<std::vector<Token>> segments;
};

// Fills a unit's matches. Units must come in input order: the tree holds
// every position before them, so a unit sees the whole window.
void GatherMatches(TreeMatchFinder& tree, Unit& unit) {
  const std::size_t n = unit.end - unit.begin;
  unit.matchStart.assign(n + 1, 0);
  unit.pairDistance.assign(n, 0);
  unit.matches.clear();
  unit.matches.reserve(n * 2);
  MatchCandidate found[kMaxLength + 1];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = unit.begin + i;
    unit.pairDistance[i] = tree.NearestPair(pos);
    const std::size_t count = tree.FindAndInsert(pos, kMaxLength, found);
    unit.matchStart[i] = static_cast<std::uint32_t>(unit.matches.size());
    unit.matches.insert(unit.matches.end(), found, found + count);
  }
  unit.matchStart[n] = static_cast<std::uint32_t>(unit.matches.size());
}

// The optimal parser of the upper levels. A unit starts without old
// distances and with default prices, so its parse depends on nothing parsed
// before it: units can be parsed in any order, on any thread, and the output
// stays the same. The decoder's old distances at a unit's start are simply
// left unused until the unit has matches of its own.
class UnitParser {
 public:
  UnitParser(const std::uint8_t* data, const LevelParams& params) : data_(data), params_(params) {}

  void Parse(Unit& unit) {
    state_ = MatchState();
    CostModel model;
    unit.segments.clear();
    for (std::size_t pos = unit.begin; pos < unit.end; pos += kParseBytes) {
      const std::size_t end = std::min(unit.end, pos + kParseBytes);
      std::vector<Token>& tokens = unit.segments.emplace_back();
      ParseSegment(unit, pos, end, model, tokens);
    }
  }

 private:
  void ParseSegment(const Unit& unit, std::size_t begin, std::size_t end, CostModel& model,
                    std::vector<Token>& tokens) {
    for (int pass = 0; pass < params_.passes; ++pass) {
      if (pass > 0) tokens.clear();
      ParsePass(unit, begin, end, Prices(model), tokens);
      // Price the next pass, and the next segment's first, with what this
      // parse uses.
      Histogram h;
      for (const Token& t : tokens) h.Add(t);
      model.Learn(OrdinaryLengths(h, true, 8));
    }
    for (const Token& t : tokens)
      if (t.kind != Kind::Literal) state_.Push(t.value, t.length);
  }

  void ParsePass(const Unit& unit, std::size_t begin, std::size_t end, const Prices& prices,
                 std::vector<Token>& tokens) {
    const std::size_t n = end - begin;
    const std::size_t offset = begin - unit.begin;
    constexpr std::uint32_t kInfinite = std::numeric_limits<std::uint32_t>::max();
    nodes_.resize(n + 1);
    for (Node& node : nodes_) node.cost = kInfinite;
    Node& first = nodes_[0];
    first.cost = 0;
    for (int s = 0; s < 4; ++s) first.recent[s] = state_.Old(s);
    first.lastLength = state_.lastLength;

    for (std::size_t i = 0; i < n; ++i) {
      const Node& from = nodes_[i];
      const std::uint32_t base = from.cost;
      const std::size_t pos = begin + i;
      auto relax = [&](std::size_t to, std::uint32_t cost, Kind kind, std::uint8_t slot,
                       std::uint32_t value, std::uint32_t length) {
        Node& target = nodes_[to];
        if (cost >= target.cost) return;
        target.cost = cost;
        target.kind = kind;
        target.slot = slot;
        target.value = value;
        target.length = static_cast<std::uint16_t>(length);
        if (kind == Kind::Literal) {
          std::copy(std::begin(from.recent), std::end(from.recent), target.recent);
          target.lastLength = from.lastLength;
        } else {
          target.recent[0] = value;
          target.recent[1] = from.recent[0];
          target.recent[2] = from.recent[1];
          target.recent[3] = from.recent[2];
          target.lastLength = length;
        }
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
          MatchLength(pos, lastDistance, lastLength) == lastLength) {
        relax(i + lastLength, base + prices.repeatLast, Kind::RepeatLast, 0, lastDistance, lastLength);
      }

      for (int slot = 0; slot < 4; ++slot) {
        const std::uint32_t distance = from.recent[slot];
        if (distance == 0 || distance > pos) continue;
        bool seen = false;
        for (int s = 0; s < slot; ++s) seen |= from.recent[s] == distance;
        if (seen) continue;
        const std::uint32_t inc = OldDistanceIncrements(distance);
        const std::uint32_t length = MatchLength(pos, distance, std::min(left, 257 + inc));
        const std::uint32_t slotBits = base + prices.oldSlot[slot];
        for (std::uint32_t len = 2 + inc; len <= length; ++len)
          relax(i + len, slotBits + prices.oldLength[inc][len], Kind::OldDistance,
                static_cast<std::uint8_t>(slot), distance, len);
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
        for (std::uint32_t len = std::max(covered + 1, 3 + inc); len <= longest; ++len)
          relax(i + len, distanceBits + prices.longLength[inc][len], Kind::Long, 0, m.distance, len);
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

  // The parser asks this for every old distance at every position.
  std::uint32_t MatchLength(std::size_t pos, std::uint32_t distance, std::uint32_t maxLength) const {
    return CommonLength(data_ + pos, data_ + pos - distance, maxLength);
  }

  const std::uint8_t* data_;
  LevelParams params_;
  MatchState state_;
  std::vector<Node> nodes_;
};

class Compressor {
 public:
  Compressor(const std::uint8_t* data, std::size_t size, const CompressOptions& options)
      : data_(data), size_(size), options_(options), params_(ParamsFor(options.level)) {
    if (params_.passes == 0) {
      chains_ = std::make_unique<MatchFinder>(data, size, params_.depth);
    } else {
      tree_ = std::make_unique<TreeMatchFinder>(data, size, params_.depth);
    }
  }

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

  // ---- greedy and lazy parsing ----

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
        chains_->MatchLength(pos, lastDistance, lastLength) == lastLength) {
      consider({Kind::RepeatLast, 0, static_cast<std::uint16_t>(lastLength), lastDistance},
               cost_.main[kSymbolRepeatLast]);
    }

    for (int slot = 0; slot < 4; ++slot) {
      const std::uint32_t distance = state_.Old(slot);
      if (distance == 0 || distance > pos) continue;
      const std::uint32_t inc = OldDistanceIncrements(distance);
      const std::uint32_t length = chains_->MatchLength(pos, distance, std::min(left, 257 + inc));
      if (length < 2 + inc) continue;
      consider({Kind::OldDistance, static_cast<std::uint8_t>(slot), static_cast<std::uint16_t>(length),
                distance},
               cost_.main[kSymbolOldDistance + slot] + LengthBits(length - 2 - inc));
    }

    const MatchCandidate longest = chains_->Longest(pos, left);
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

    const std::uint32_t pair = chains_->NearestPair(pos);
    if (pair != 0 && pair <= 256) {
      const SymbolValue j = ShortSymbol(pair - 1);
      consider({Kind::Short, 0, 2, pair}, cost_.main[kSymbolShortMatch + j.symbol] + j.extraBits);
    }
    return best;
  }

  void ParseLazy(std::size_t pos, std::size_t end, std::vector<Token>& tokens) {
    bool havePending = false;
    Choice pending;
    while (pos < end) {
      Choice choice = havePending ? pending : Evaluate(pos, end);
      havePending = false;
      bool firstInserted = false;
      if (params_.lazy && choice.token.kind != Kind::Literal && pos + 1 < end) {
        chains_->Insert(pos);
        firstInserted = true;
        pending = Evaluate(pos + 1, end);
        havePending = true;
        if (pending.gain > choice.gain + cost_.main[data_[pos]] / 2) {
          choice.token = {Kind::Literal, 0, 1, data_[pos]};
        }
      }
      for (std::size_t p = pos + (firstInserted ? 1 : 0); p < pos + choice.token.length; ++p)
        chains_->Insert(p);
      if (choice.token.kind != Kind::Literal) state_.Push(choice.token.value, choice.token.length);
      tokens.push_back(choice.token);
      pos += choice.token.length;
      if (choice.token.length != 1) havePending = false;
    }
  }

  // ---- optimal parsing, on several threads ----

  // The finder runs through the units in order; any thread parses a unit
  // whose matches are ready; the units are then added to the blocks in
  // order. Only the thread count changes with the machine, never the output.
  void CodeOrdinaryOptimal(std::size_t pos, std::size_t end) {
    std::vector<std::unique_ptr<Unit>> units;
    for (std::size_t p = pos; p < end; p += kUnitBytes) {
      units.push_back(std::make_unique<Unit>());
      units.back()->begin = p;
      units.back()->end = std::min(end, p + kUnitBytes);
    }
    const std::size_t n = units.size();
    const int threads = static_cast<int>(std::min<std::size_t>(ThreadCount(options_.threads), n));
    // Units found but not yet added to the blocks, at most: bounds memory.
    const std::size_t ahead = static_cast<std::size_t>(threads) + 2;

    std::mutex mutex;
    std::condition_variable changed;
    // Match arrays of parsed units, kept for the next units: reusing them
    // spares the system fresh pages for every unit.
    std::vector<Unit> spare;
    std::size_t found = 0, emitted = 0, nextParse = 0;
    std::vector<char> parsed(n, 0);
    bool finding = false, emitting = false;
    std::exception_ptr failure;

    auto work = [&] {
      UnitParser parser(data_, params_);
      std::unique_lock<std::mutex> lock(mutex);
      while (!failure && emitted < n) {
        std::size_t k = 0;
        int task = 0;  // 1 emit, 2 find, 3 parse
        if (!emitting && parsed[emitted]) {
          emitting = true;
          k = emitted;
          task = 1;
        } else if (!finding && found < n && found < emitted + ahead) {
          finding = true;
          k = found;
          task = 2;
          if (!spare.empty()) {
            units[k]->matches.swap(spare.back().matches);
            units[k]->matchStart.swap(spare.back().matchStart);
            units[k]->pairDistance.swap(spare.back().pairDistance);
            spare.pop_back();
          }
        } else if (nextParse < found) {
          k = nextParse++;
          task = 3;
        } else {
          changed.wait(lock);
          continue;
        }
        lock.unlock();
        try {
          if (task == 1) {
            EmitUnit(*units[k]);
            units[k].reset();
          } else if (task == 2) {
            GatherMatches(*tree_, *units[k]);
          } else {
            parser.Parse(*units[k]);
          }
        } catch (...) {
          lock.lock();
          if (!failure) failure = std::current_exception();
          changed.notify_all();
          return;
        }
        lock.lock();
        if (task == 1) {
          emitting = false;
          emitted += 1;
        } else if (task == 2) {
          finding = false;
          found += 1;
        } else {
          parsed[k] = 1;
          Unit& kept = spare.emplace_back();
          kept.matches.swap(units[k]->matches);
          kept.matchStart.swap(units[k]->matchStart);
          kept.pairDistance.swap(units[k]->pairDistance);
        }
        changed.notify_all();
      }
    };

    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads give the same output, only later
      }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
  }

  // ---- blocks ----

  // Adds a parsed unit to the blocks in pieces of kSplitBytes of input: finer
  // than the parse's segments, so that tables follow the data more closely.
  void EmitUnit(const Unit& unit) {
    std::size_t pos = unit.begin;
    std::vector<Token> piece;
    for (const std::vector<Token>& segment : unit.segments) {
      for (const Token& t : segment) {
        piece.push_back(t);
        const std::size_t next = pos + t.length;
        if (next / kSplitBytes != pos / kSplitBytes) {
          AddSegment(piece);
          piece.clear();
          Report(next);
        }
        pos = next;
      }
    }
    if (!piece.empty()) {
      AddSegment(piece);
      Report(unit.end);
    }
  }

  void CodeOrdinary(std::size_t pos, std::size_t end) {
    if (params_.passes != 0) {
      CodeOrdinaryOptimal(pos, end);
    } else {
      std::vector<Token> segment;
      while (pos < end) {
        const std::size_t segmentEnd = std::min(end, pos + kSegmentBytes);
        segment.clear();
        ParseLazy(pos, segmentEnd, segment);
        AddSegment(segment);
        pos = segmentEnd;
        Report(pos);
      }
    }
    FlushBlock(MoreFollows(end));
  }

  // Joins the segment to the open block, or closes that block first when a
  // table definition of its own makes the segment cheaper.
  void AddSegment(const std::vector<Token>& segment) {
    Histogram h;
    for (const Token& t : segment) h.Add(t);
    if (!block_.empty()) {
      Histogram merged = blockHistogram_;
      merged.Add(h);
      const std::vector<std::uint8_t> mergedLengths = OrdinaryLengths(merged, true);
      const std::vector<std::uint8_t> ownLengths = OrdinaryLengths(h, true);
      const std::uint64_t together =
          SymbolBits(merged, mergedLengths) + TableDefinitionBits(false, mergedLengths, kept_);
      KeptLengths afterBlock{};
      std::copy(blockLengths_.begin(), blockLengths_.end(), afterBlock.begin());
      const std::uint64_t apart = blockBits_ + SymbolBits(h, ownLengths) +
                                  TableDefinitionBits(false, ownLengths, afterBlock);
      if (apart < together || block_.size() + segment.size() > kMaxBlockTokens) {
        FlushBlock(true);
      }
    }
    block_.insert(block_.end(), segment.begin(), segment.end());
    blockHistogram_.Add(h);
    blockLengths_ = OrdinaryLengths(blockHistogram_, true);
    blockBits_ = SymbolBits(blockHistogram_, blockLengths_) +
                 TableDefinitionBits(false, blockLengths_, kept_);
    cost_.Learn(blockLengths_);
  }

  void FlushBlock(bool more) {
    if (block_.empty()) return;
    WriteOrdinaryBlock(block_, more);
    block_.clear();
    blockHistogram_ = Histogram();
  }

  void WriteOrdinaryBlock(const std::vector<Token>& tokens, bool more) {
    Histogram h;
    for (const Token& t : tokens) h.Add(t);
    std::vector<std::uint8_t> lengths = OrdinaryLengths(h, more);
    const std::vector<std::uint8_t> mainLengths(lengths.begin(), lengths.begin() + kMainSize);
    const std::vector<std::uint8_t> distanceLengths(lengths.begin() + kMainSize,
                                                    lengths.begin() + kMainSize + kDistanceSize);
    const std::vector<std::uint8_t> lengthLengths(lengths.begin() + kMainSize + kDistanceSize, lengths.end());
    const std::vector<std::uint16_t> mainCodes = CanonicalCodes(mainLengths);
    const std::vector<std::uint16_t> distanceCodes = CanonicalCodes(distanceLengths);
    const std::vector<std::uint16_t> lengthCodes = CanonicalCodes(lengthLengths);

    WriteTableDefinition(out_, false, static_cast<int>(channelCount_), lengths, kept_);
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

  // ---- multimedia blocks ----

  void CodeAudio(const AudioRange& range) {
    const int channels = range.channels;
    // A range must start on channel 0, so each channel's predictor sees one
    // lane of samples. A definition resets the channel only when it is not
    // below the new count; a one-channel definition that at once announces
    // the next one does it from any channel.
    if (currentChannel_ != 0 && currentChannel_ < static_cast<std::uint32_t>(channels)) {
      std::vector<std::uint8_t> lengths(kChannelSize, 0);
      lengths[kSymbolChannelTables] = 1;
      WriteTableDefinition(out_, true, 1, lengths, kept_);
      wroteDefinition_ = true;
      channelCount_ = 1;
      currentChannel_ = 0;
      out_.Put(0, 1);  // the table-definition symbol, the table's only code
    }
    std::vector<std::uint8_t> residuals;
    for (std::size_t pos = range.begin; pos < range.end;) {
      const std::size_t blockEnd = std::min(range.end, pos + kAudioBlockBytes);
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

      channel = firstChannel;
      for (const std::uint8_t residual : residuals) {
        out_.Put(codes[channel][residual], lengths[channel * kChannelSize + residual]);
        channel = channel + 1 == channelCount_ ? 0 : channel + 1;
      }
      currentChannel_ = channel;
      if (more) {
        out_.Put(codes[currentChannel_][kSymbolChannelTables],
                 lengths[currentChannel_ * kChannelSize + kSymbolChannelTables]);
      }
      pos = blockEnd;
      Report(pos);
    }
  }

  void Report(std::size_t done) const {
    if (options_.progress) options_.progress(done);
  }

  const std::uint8_t* data_;
  std::size_t size_;
  const CompressOptions& options_;
  LevelParams params_;
  std::unique_ptr<MatchFinder> chains_;
  std::unique_ptr<TreeMatchFinder> tree_;
  MatchState state_;
  CostModel cost_;
  BitWriter out_;
  KeptLengths kept_{};
  bool wroteDefinition_ = false;

  // The open ordinary block.
  std::vector<Token> block_;
  Histogram blockHistogram_;
  std::vector<std::uint8_t> blockLengths_;
  std::uint64_t blockBits_ = 0;

  // Multimedia state, mirrored from the decoder.
  std::uint32_t channelCount_ = 1;
  std::uint32_t currentChannel_ = 0;
  ChannelPredictor predictors_[4];
  std::int32_t lastAudioDelta_ = 0;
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

unsigned ThreadCount(unsigned wanted) {
  if (wanted != 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::uint8_t> CompressImage(const std::uint8_t* data, std::size_t size,
                                        const CompressOptions& options) {
  CheckRanges(options.audio, size);
  CompressOptions effective = options;
  if (options.audio.empty() && options.detectAudio) {
    effective.audio = FindAudioRanges(data, size, options.level);
  } else {
    effective.audio.clear();
    for (const AudioRange& r : options.audio)
      if (r.end > r.begin) effective.audio.push_back(r);
  }
  return Compressor(data, size, effective).Run();
}

}  // namespace tavo::packer
