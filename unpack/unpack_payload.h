// The decompressor's entry: packed payload bytes in, image bytes out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// Told of every range the decoder places in the output, in order, right
// after it is written: where it starts and how many bytes it holds. The
// caller counts progress with it, or writes the bytes on while decoding
// goes on. Without a function nothing is told.
struct OutputReport {
  void (*placed)(void* context, const std::uint8_t* begin, std::uint32_t count) = nullptr;
  void* context = nullptr;
};

// Decodes the stored (scrambled) packed bytes into [outBegin, outEnd) and
// tells `report` of every range placed there. Returns 1 when decoding ran;
// the caller judges the output by the image checks, not by this value.
// Returns 0, touching nothing, only when the 1 MiB window cannot be obtained.
int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report = {});

// Supplies the next stored bytes in order: fills up to `capacity` bytes of
// `buffer` and returns how many, 0 once there are no more.
using InputSource = std::size_t (*)(void* context, std::uint8_t* buffer, std::size_t capacity);

// UnpackPayload on `packedSize` stored bytes that `source` hands over piece
// by piece, so they need not all be in memory; the decoding is the same.
// Returns 0 also when the staging buffer cannot be obtained.
int UnpackPayloadFrom(InputSource source, void* context, std::uint8_t* outBegin,
                      std::uint8_t* outEnd, OutputReport report = {});

int UnpackPayloadReference(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                           std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report = {});

}  // namespace tavo
