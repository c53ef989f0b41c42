/*
 * Turns a percentage into the meter's two adjoining rectangles and its text, which FormatPercent
 * writes straight into the layout.
 */
#include "platform/progress_window_rules.h"

namespace platform {

MeterLayout LayOutMeter(const Rect& meter, std::uint32_t percent) {
  MeterLayout layout{};
  layout.filled = meter;
  // Rounds down: a meter from 0 to 30 at 42 percent fills 1260 / 100 = 12.
  layout.filled.right = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(meter.right - meter.left) * percent / 100);
  layout.rest = meter;
  layout.rest.left = layout.filled.right;
  layout.textX = (meter.left + meter.right) / 2;
  layout.textY = meter.top;
  layout.textLength = FormatPercent(percent, layout.text);
  return layout;
}

int FormatPercent(std::uint32_t percent, char* text) {
  int n = 0;
  // Higher digits appear only when reached, so 7 gives "7%"; "100%" needs five bytes with its
  // terminator, which the returned length leaves out.
  if (percent >= 100) text[n++] = static_cast<char>('0' + percent / 100 % 10);
  if (percent >= 10) text[n++] = static_cast<char>('0' + percent / 10 % 10);
  text[n++] = static_cast<char>('0' + percent % 10);
  text[n++] = '%';
  text[n] = '\0';
  return n;
}

}  // namespace platform
