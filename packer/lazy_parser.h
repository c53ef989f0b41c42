// The parser of the fast levels: at each position the choice that saves the
// most bits against literals, under the open block's costs, with one step of
// lookahead at the lazy levels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/level_params.h"
#include "packer/match_finder.h"
#include "packer/tokens.h"

namespace tavo::packer {

class LazyParser {
 public:
  LazyParser(const std::uint8_t* data, std::size_t size, const LevelParams& params)
      : data_(data),
        finder_(data, size, params.depth),
        lazy_(params.lazy),
        nice_(params.nice),
        lazyBelow_(std::min(params.nice, params.lazyBelow)) {}

  // Parses data[pos..end) into tokens; segments come in input order.
  void Parse(std::size_t pos, std::size_t end, const CostModel& costs, std::vector<Token>& tokens);

 private:
  struct Choice {
    Token token;
    int gain = 0;  // bits saved against literals
  };

  Choice Evaluate(std::size_t pos, std::size_t end, const CostModel& costs);
  int LiteralBits(std::size_t pos, std::uint32_t count, const CostModel& costs);

  const std::uint8_t* data_;
  MatchFinder finder_;
  bool lazy_;
  std::uint32_t nice_;  // a match this long is taken without looking further
  std::uint32_t lazyBelow_;  // only a shorter match waits for a look one position on
  MatchState state_;
  std::uint32_t misses_ = 0;  // positions searched in a row without a match
  // Running literal bits from prefixBase_, made as far as prefixEnd_ as the
  // searches ask; a stretch passed over without searching is never summed.
  std::vector<std::uint32_t> literalPrefix_;
  std::size_t prefixBase_ = 0;
  std::size_t prefixEnd_ = 0;
  std::size_t segmentEnd_ = 0;
};

}  // namespace tavo::packer
