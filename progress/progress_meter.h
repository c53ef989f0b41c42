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

// The meter of the running extraction; the one-argument AddProgress counts on
// it. Null when nothing is being counted.
extern ProgressMeter* ActiveMeter;

// Unpacked sizes the meter (and the whole extraction) accepts: at least the
// 52-byte header, and below 2 GiB so that 2 x size - 52 fits 32 bits.
bool UnpackedSizeFits(std::uint64_t unpackedSize);

// Fills the meter for an image of unpackedSize bytes: 100 % is the image
// once (unpacking) plus the image without its header once more (writing).
// The size must satisfy UnpackedSizeFits.
void SetUpMeter(ProgressMeter& meter, std::uint32_t unpackedSize, platform::WindowHandle window);

void AddProgress(ProgressMeter& meter, std::uint32_t bytes);
void AddProgress(std::uint32_t bytes);

}  // namespace tavo
