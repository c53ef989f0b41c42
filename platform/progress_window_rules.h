// What the progress window does apart from the system calls, the same on
// every build: where the meter's fill ends and how its percentage is split
// over the fill and the rest, and which command ends the window.
#pragma once

#include <cstdint>

namespace platform {

struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// The meter for one percentage: the fill from the left edge, the text centred
// over the whole meter and drawn twice, clipped to the fill in the
// highlight-text colour and to the rest in the window-text colour, so that
// it can be read at every percentage.
struct MeterLayout {
  Rect filled;
  Rect rest;
  std::int32_t textX;  // the text's centre
  std::int32_t textY;  // the text's top
  char text[8];        // "0%" .. "100%"
  int textLength;
};
MeterLayout LayOutMeter(const Rect& meter, std::uint32_t percent);

// The meter's text for a percentage: "0%" .. "100%"; returns its length.
int FormatPercent(std::uint32_t percent, char* text);

// The window's command message with this parameter ends it: command 1 with
// notification 0, what Enter sends. Escape and the close button send
// command 2, which must not end the extraction.
inline bool CommandEndsProgressWindow(std::uintptr_t command) { return command == 1; }

}  // namespace platform
