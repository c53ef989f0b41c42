// The stored payload record: packed size, unpacked size (both 32-bit little
// endian), then the stored packed bytes. The stub carries one in its
// read-only data; a payload file holds exactly one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

inline constexpr std::uint32_t kPayloadRecordHeader = 8;

struct PackedPayloadView {
  std::uint32_t packedSize = 0;
  std::uint32_t unpackedSize = 0;
  const std::uint8_t* packedBytes = nullptr;
};

enum class PayloadFault {
  None,
  TooShort,          // fewer than the 8 bytes of the two sizes
  PackedSizeWrong,   // the recorded packed size is not the number of bytes that follow
  UnpackedSizeWrong  // below the 52-byte image header, or 2 GiB or more
};

const char* DescribePayloadFault(PayloadFault fault);

// Unpacked sizes a record may give (and the whole extraction accepts): at
// least the 52-byte image header, and below 2 GiB, so that the progress
// total (the image once unpacked, then its files once written) fits 32 bits.
bool UnpackedSizeFits(std::uint64_t unpackedSize);

// The progress total of extracting an image of that size: unpacking it,
// then writing it without its header. The size must satisfy
// UnpackedSizeFits.
std::uint32_t ExtractionWork(std::uint32_t unpackedSize);

// Reads a record that must fill exactly size bytes.
PayloadFault ReadPackedPayload(const std::uint8_t* bytes, std::size_t size,
                               PackedPayloadView& view);

}  // namespace tavo
