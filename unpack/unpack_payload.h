// The decompressor's entry: packed payload bytes in, image bytes out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// Told of the ranges the decoder places in the output, in order, once their
// bytes are final: where one starts and how many bytes it holds. The
// caller counts progress with it, or writes the bytes on while decoding
// goes on. Without a function nothing is told.
struct OutputReport {
  void (*placed)(void* context, const std::uint8_t* begin, std::uint32_t count) = nullptr;
  void* context = nullptr;
};

// What UnpackPayload returns. Decoded: decoding ran, and the caller judges
// the output by the image checks. Damaged: the stream's last match runs
// past the output's end, so it is not this image's stream; the output is
// not to be used. NoMemory: the decoder's state could not be obtained, and
// nothing was touched.
inline constexpr int kUnpackNoMemory = 0;
inline constexpr int kUnpackDecoded = 1;
inline constexpr int kUnpackDamaged = 2;

// Decodes the stored (scrambled) packed bytes into [outBegin, outEnd) and
// tells `report` of the decoded bytes, in order, each once it is final:
// about every 1 MiB and at the end. Never writes outside the output nor
// reads outside the packed bytes, whatever they hold.
int UnpackPayload(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                  std::uint8_t* outBegin, std::uint8_t* outEnd, OutputReport report = {});

// Supplies the next stored bytes in order: fills up to `capacity` bytes of
// `buffer` and returns how many, 0 once there are no more.
using InputSource = std::size_t (*)(void* context, std::uint8_t* buffer, std::size_t capacity);

// UnpackPayload on `packedSize` stored bytes that `source` hands over piece
// by piece, so they need not all be in memory; the decoding is the same.
// Returns kUnpackNoMemory also when the staging buffer cannot be obtained.
int UnpackPayloadFrom(InputSource source, void* context, std::uint8_t* outBegin,
                      std::uint8_t* outEnd, OutputReport report = {});

}  // namespace tavo
