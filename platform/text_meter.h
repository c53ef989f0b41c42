// The progress meter as one line of text, for a terminal: the host
// installer's meter and tavopack's bars. Host and tool code only; the
// Windows stub draws its meter in its window and leaves this file out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// "label [############..................]  42%  3.1 MB/s": the fill and the
// percentage laid out as the progress window lays out its meter, over
// `cells` cells, a percentage above 100 taken as 100. The label and a blank
// come first when there is a label; the rate (bytes per second, in MB/s)
// follows when it is above 0. No carriage return or line end.
std::string TextMeter(std::uint32_t percent, int cells, std::string_view label = {},
                      double bytesPerSecond = 0);

}  // namespace platform
