// What each compression level does: which parser, and how hard it looks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "packer/compress.h"

namespace tavo::packer {

struct LevelParams {
  int depth;           // chain steps or tree nodes per search
  bool lazy;           // greedy/lazy levels: one step of lookahead
  int passes;          // optimal levels: parses of each segment, 0 for greedy/lazy
  std::uint32_t nice;  // optimal levels: a match this long is taken at once
};

inline LevelParams ParamsFor(int level) {
  static constexpr LevelParams kParams[] = {
      {2, false, 0, 0},  {6, false, 0, 0},  {8, true, 0, 0},   {16, true, 0, 0},
      {48, true, 0, 0},  {16, false, 1, 32}, {32, false, 2, 64}, {64, false, 2, 128},
      {128, false, 3, 260}};
  return kParams[std::clamp(level, kMinLevel, kMaxLevel) - 1];
}

}  // namespace tavo::packer
