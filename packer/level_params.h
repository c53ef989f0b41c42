// What each compression level does: which parser, and how hard it looks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "packer/compress.h"

namespace tavo::packer {

struct LevelParams {
  int depth;           // chain steps or tree nodes per search
  bool lazy;           // greedy/lazy levels: one step of lookahead
  int passes;          // optimal levels: parses of each segment (a unit's first
                       // gets one more), 0 for greedy/lazy
  std::uint32_t nice;  // a match this long is taken at once
  // Lazy levels: only a match shorter than this waits for a look at the
  // next position; a longer one rarely gives way, and the look is a search.
  std::uint32_t lazyBelow = 0;
};

inline LevelParams ParamsFor(int level) {
  // The default level looks at a whole row of 8 (one cache line, as cheap
  // as 6) and waits only on short matches: smaller and faster than 6 with
  // a wait on every match below 64.
  static constexpr LevelParams kParams[] = {
      {2, false, 0, 32},       {4, false, 0, 32},  {8, true, 0, 64, 12},  {8, true, 0, 128, 128},
      {48, true, 0, 260, 260}, {16, false, 1, 32}, {32, false, 2, 64},    {64, false, 2, 128},
      {32, false, 2, 192}};
  return kParams[std::clamp(level, kMinLevel, kMaxLevel) - 1];
}

}  // namespace tavo::packer
