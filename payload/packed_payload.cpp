/*
 * Checks a stored payload record before its packed bytes are used. ReadPackedPayload fills the
 * caller's view, then tests the sizes in order, and DescribePayloadFault words the outcome.
 */
#include "payload/packed_payload.h"

#include "payload/image_format.h"

namespace tavo {

bool UnpackedSizeFits(std::uint64_t unpackedSize) {
  return unpackedSize >= kImageHeaderSize && unpackedSize < 0x80000000u;
}

// A 100-byte image gives 200 - 52 = 148; the largest accepted size, 0x7FFFFFFF, doubles to
// 0xFFFFFFFE without wrapping.
std::uint32_t ExtractionWork(std::uint32_t unpackedSize) {
  return 2 * unpackedSize - kImageHeaderSize;
}

const char* DescribePayloadFault(PayloadFault fault) {
  switch (fault) {
    case PayloadFault::None: return "no fault";
    case PayloadFault::TooShort: return "too short to hold the packed and unpacked sizes";
    case PayloadFault::PackedSizeWrong:
      return "the recorded packed size does not match the bytes present";
    case PayloadFault::UnpackedSizeWrong:
      return "the recorded unpacked size is below 52 bytes or 2 GiB or more";
  }
  return "unknown fault";
}

PayloadFault ReadPackedPayload(const std::uint8_t* bytes, std::size_t size,
                               PackedPayloadView& view) {
  if (size < kPayloadRecordHeader) return PayloadFault::TooShort;
  view.packedSize = ReadLe32(bytes);
  view.unpackedSize = ReadLe32(bytes + 4);
  view.packedBytes = bytes + kPayloadRecordHeader;
  // The length test above keeps this subtraction from wrapping. The view is already filled, so its
  // sizes count only when None is returned.
  if (std::uint64_t{view.packedSize} != size - kPayloadRecordHeader)
    return PayloadFault::PackedSizeWrong;
  if (!UnpackedSizeFits(view.unpackedSize)) return PayloadFault::UnpackedSizeWrong;
  return PayloadFault::None;
}

}  // namespace tavo
