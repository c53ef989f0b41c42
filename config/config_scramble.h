// The scrambled form of "Setup.cfg", for the tool that prepares packages:
// converting plain text to the stored form that the configuration reader
// descrambles, and back.
#pragma once

#include <cstdint>
#include <vector>

namespace tavo {

// The stored form of plain: a first byte that is not printable and that
// reads back as the mask (white space, so it only separates tokens), then
// every byte of plain. The reader delivers the mask followed by exactly plain.
std::vector<std::uint8_t> ScrambleConfigText(const std::vector<std::uint8_t>& plain);

// The characters of a scrambled file without the leading mask; a file whose
// first byte is printable (plain text), or an empty one, comes back unchanged.
std::vector<std::uint8_t> UnscrambleConfigText(const std::vector<std::uint8_t>& stored);

}  // namespace tavo
