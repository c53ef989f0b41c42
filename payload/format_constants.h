// Fixed values of the unpacked image and of the payload record's place,
// shared by the stub and the packer. They are part of every stored payload:
// changing one breaks all payloads already built. (The packed stream's own
// values are in unpack/stream_constants.h, the configuration's in
// config/config_constants.h.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// Bytes 4..25 of every unpacked image: the text and its terminating 0 byte.
inline constexpr char kImageSignature[] = "Tavo! Installer Image";
inline constexpr std::size_t kImageSignatureOffset = 4;
inline constexpr std::size_t kImageSignatureSize = sizeof(kImageSignature);  // 22, with the 0
static_assert(kImageSignatureSize == 22);

// Start value of every image checksum (header, table, each entry).
inline constexpr std::uint32_t ImageCrcSeed = 0x5A17C3E9u;

// The section of a Windows installer that holds the payload record (packed
// size, unpacked size, packed bytes): initialised read-only data, found by
// the stub in its own image's section table under this name (eight bytes,
// padded with zeros, as section names are stored).
inline constexpr char kPayloadSectionName[8] = {'.', 't', 'a', 'v', 'o', 0, 0, 0};

}  // namespace tavo
