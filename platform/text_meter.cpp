#include "platform/text_meter.h"

#include <cstdio>

#include "platform/progress_window_rules.h"

namespace platform {

std::string TextMeter(std::uint32_t percent, int cells, std::string_view label,
                      double bytesPerSecond) {
  if (percent > 100) percent = 100;
  if (cells < 0) cells = 0;
  const MeterLayout layout = LayOutMeter(Rect{0, 0, cells, 1}, percent);
  const auto filled = static_cast<std::size_t>(layout.filled.right);
  std::string line;
  if (!label.empty()) line.append(label).append(1, ' ');
  line.append(1, '[').append(filled, '#').append(static_cast<std::size_t>(cells) - filled, '.');
  // The percentage right-aligned in "100%"'s width, so that the line keeps
  // its length while it counts up.
  line.append("] ").append(static_cast<std::size_t>(4 - layout.textLength), ' ');
  line.append(layout.text, static_cast<std::size_t>(layout.textLength));
  if (bytesPerSecond > 0) {
    char rate[40];
    std::snprintf(rate, sizeof rate, "  %.1f MB/s", bytesPerSecond / 1e6);
    line += rate;
  }
  return line;
}

}  // namespace platform
