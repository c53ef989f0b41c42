// Byte accounting behind the progress meter: bytes in, a whole percentage
// out to the meter window whenever it changes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tavo {

struct ProgressMeter {
  std::uint32_t doneBytes = 0;
  std::uint32_t expectedBytes = 1;  // never 0
  std::uint32_t hundredth = 0;
  std::uint32_t lastPercent = 0;
  platform::WindowHandle meterWindow = nullptr;
};

// Fills the meter for a job of totalBytes (at least 1) whose progress it
// shows in the window.
void SetUpMeter(ProgressMeter& meter, std::uint32_t totalBytes, platform::WindowHandle window);

void AddProgress(ProgressMeter& meter, std::uint32_t bytes);

}  // namespace tavo
