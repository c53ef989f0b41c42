// The entry into the copy of the decoder and the checksum that is compiled
// as the stub compiles them (bench/CMakeLists.txt): plain C names, since
// that copy's own names are renamed to keep it apart from the host build's.
#include <cstddef>
#include <cstdint>

#include "bench/speed/stub_build_entry.h"
#include "payload/image_crc.h"
#include "unpack/unpack_payload.h"

extern "C" int TavoStubBuildUnpack(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                                   std::uint8_t* outBegin, std::uint8_t* outEnd) {
  return tavo::UnpackPayload(packedBegin, packedEnd, outBegin, outEnd);
}

extern "C" std::uint32_t TavoStubBuildCrc(const std::uint8_t* data, std::size_t count,
                                          std::uint32_t crc) {
  return tavo::UpdateCrc(data, count, crc);
}
