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
};

inline LevelParams ParamsFor(int level) {
  static constexpr LevelParams kParams[] = {
      {2, false, 0, 32},  {4, false, 0, 32},  {6, true, 0, 64},    {8, true, 0, 128},
      {48, true, 0, 260}, {16, false, 1, 32}, {32, false, 2, 64}, {64, false, 2, 128},
      {32, false, 2, 192}};
  return kParams[std::clamp(level, kMinLevel, kMaxLevel) - 1];
}

}  // namespace tavo::packer
