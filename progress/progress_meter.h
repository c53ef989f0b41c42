// Byte accounting behind the progress meter: bytes in, a whole percentage
// out to whoever shows it, whenever it changes.
#pragma once

#include <cstdint>

#include "payload/callback_ref.h"

namespace tavo {

// Told of each new percentage, 0 to 100.
using PercentShown = CallbackRef<void(std::uint32_t percent)>;

struct ProgressMeter {
  std::uint32_t doneBytes = 0;
  std::uint32_t expectedBytes = 1;  // never 0
  std::uint32_t hundredth = 0;
  std::uint32_t lastPercent = 0;
  PercentShown shown;  // may be empty
};

// Fills the meter for a job of totalBytes (at least 1) whose percentages go
// to shown, which the caller keeps alive as long as the meter counts.
void SetUpMeter(ProgressMeter& meter, std::uint32_t totalBytes, PercentShown shown);

void AddProgress(ProgressMeter& meter, std::uint32_t bytes);

}  // namespace tavo
