// Fixed values of the scrambled configuration text, shared by the reader and
// the tool that scrambles: changing one breaks every scrambled file built.
#pragma once

#include <cstdint>

namespace tavo {

// The first character always comes out as the mask, and the key advances by
// the step after each character.
inline constexpr std::uint8_t kConfigMask = 0x20;
inline constexpr std::uint8_t kConfigStep = 0x4D;

}  // namespace tavo
