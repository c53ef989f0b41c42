// The parser of the upper levels: the cheapest path through every choice a
// run of input offers, under prices learned from its own earlier parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/level_params.h"
#include "packer/match_finder.h"
#include "packer/tokens.h"

namespace tavo::packer {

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

// Input bytes per unit and per parsed segment. Fixed sizes, so the output
// does not depend on how many threads parse.
inline constexpr std::size_t kParseBytes = 1 << 15;
inline constexpr std::size_t kUnitBytes = 8 * kParseBytes;

// Fills a unit's matches. Units must come in input order: the tree holds
// every position before them, so a unit sees the whole window.
// misses: positions in a row without a match so far, carried from unit to
// unit.
void GatherMatches(TreeMatchFinder& tree, Unit& unit, std::uint32_t& misses);

// A unit starts without old distances and with default prices, so its parse
// depends on nothing parsed before it: units can be parsed in any order, on
// any thread, and the output stays the same. The decoder's old distances at
// a unit's start are simply left unused until the unit has matches of its own.
class UnitParser {
 public:
  UnitParser(const std::uint8_t* data, const LevelParams& params) : data_(data), params_(params) {}

  void Parse(Unit& unit);

  // One position of the parse: the cheapest way found to reach it, and the
  // match state that way leaves behind. Its cost is kept apart (costs_): a
  // match's lengths are tried one after another, and their costs side by
  // side are a few cache lines, not one per length.
  struct Node {
    std::uint32_t value;
    std::uint16_t length;
    Kind kind;
    std::uint8_t slot;
    std::uint32_t recent[4];  // old distances, most recent first
    std::uint32_t lastLength;
  };

 private:
  struct Prices;

  void ParseSegment(const Unit& unit, std::size_t begin, std::size_t end, CostModel& model,
                    std::vector<Token>& tokens);
  // eachLengthUpTo: match lengths tried one by one; of a longer match only
  // its whole length is tried.
  void ParsePass(const Unit& unit, std::size_t begin, std::size_t end, const Prices& prices,
                 std::uint32_t eachLengthUpTo, std::vector<Token>& tokens);

  const std::uint8_t* data_;
  LevelParams params_;
  MatchState state_;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> costs_;
};

}  // namespace tavo::packer
