// The decompressor's entry: packed payload bytes in, image bytes out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// Decodes the stored (scrambled) packed bytes into [outBegin, outEnd) and
// reports every range placed there to AddProgress. Returns 1 when decoding
// ran; the caller judges the output by the image checks, not by this value.
// Returns 0, touching nothing, only when the 1 MiB window cannot be obtained.
int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd);

// Supplies the next stored bytes in order: fills up to `capacity` bytes of
// `buffer` and returns how many, 0 once there are no more.
using InputSource = std::size_t (*)(void* context, std::uint8_t* buffer, std::size_t capacity);

// UnpackPayload on `packedSize` stored bytes that `source` hands over piece
// by piece, so they need not all be in memory; the decoding is the same.
// Returns 0 also when the staging buffer cannot be obtained.
int UnpackPayloadFrom(InputSource source, void* context, std::uint8_t* outBegin,
                      std::uint8_t* outEnd);

int UnpackPayloadReference(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                           std::uint8_t* outBegin, std::uint8_t* outEnd);

}  // namespace tavo
