#include "progress/progress_meter.h"

namespace tavo {

void SetUpMeter(ProgressMeter& meter, std::uint32_t totalBytes, PercentShown shown) {
  meter.expectedBytes = totalBytes > 0 ? totalBytes : 1;
  meter.hundredth = meter.expectedBytes / 100;
  meter.doneBytes = 0;
  meter.lastPercent = 0;
  meter.shown = shown;
}

void AddProgress(ProgressMeter& meter, std::uint32_t bytes) {
  meter.doneBytes += bytes;
  // Small totals divide the scaled count; larger ones divide by a hundredth,
  // so the figure stays the same rounding at every size. doneBytes * 2 passes
  // 32 bits for images above 1 GiB, so the quotient is taken in two parts:
  // twice the whole hundredths, and twice the remainder (below 2^26, since a
  // hundredth is) over a hundredth. That is exact, and needs no 64-bit
  // division, which 32-bit code would call a library routine for.
  const std::uint32_t twice =
      meter.expectedBytes <= 41942
          ? meter.doneBytes * 200 / meter.expectedBytes
          : 2 * (meter.doneBytes / meter.hundredth) +
                2 * (meter.doneBytes % meter.hundredth) / meter.hundredth;
  const std::uint32_t percent = (twice + 1) / 2;
  if (percent == meter.lastPercent) return;
  meter.lastPercent = percent;
  if (meter.shown) meter.shown(percent);
}

}  // namespace tavo
