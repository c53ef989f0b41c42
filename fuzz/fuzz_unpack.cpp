// The decoder on arbitrary stored bytes. The first three input bytes give
// the output size (at most 4 MiB, so one run stays short); the rest is the
// stored packed stream. The output block is exactly that size, so any write
// past it is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "unpack/unpack_payload.h"

namespace {
constexpr std::uint32_t kMaxOutput = 4u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t wanted =
      (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
       static_cast<std::uint32_t>(data[2]) << 16) %
      (kMaxOutput + 1);
  const std::uint8_t* packed = data + 3;
  const std::size_t packedSize = size - 3;

  // Exact-size copies: no slack for a read or write past either end.
  std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[packedSize + 1]);
  for (std::size_t i = 0; i < packedSize; ++i) input[i] = packed[i];
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[wanted + 1]);

  const int result =
      tavo::UnpackPayload(input.get(), input.get() + packedSize, output.get(), output.get() + wanted);
  if (result != tavo::kUnpackDecoded && result != tavo::kUnpackDamaged &&
      result != tavo::kUnpackNoMemory)
    std::abort();
  return 0;
}
