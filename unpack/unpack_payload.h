// The decompressor's entry: packed payload bytes in, image bytes out.
#pragma once

#include <cstdint>

namespace tavo {

// Decodes the stored (scrambled) packed bytes into [outBegin, outEnd) and
// reports every range placed there to AddProgress. Returns 1 when decoding
// ran; the caller judges the output by the image checks, not by this value.
// Returns 0, touching nothing, only when the 1 MiB window cannot be obtained.
int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd);

// The same decoding through the plain step-by-step loop; the yardstick that
// the fast loop's tests compare against.
int UnpackPayloadReference(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                           std::uint8_t* outBegin, std::uint8_t* outEnd);

}  // namespace tavo
