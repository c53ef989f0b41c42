// Fixed values shared by the stub and the packer. They are part of the stored
// payload and configuration formats: changing one breaks every payload and
// every scrambled configuration file already built.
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

// Descrambling of the packed stream: the key starts at the initial value and
// becomes stored word + addend after each word.
inline constexpr std::uint32_t kScrambleInitialKey = 0x3C6EF372u;
inline constexpr std::uint32_t kScrambleAddend = 0x9E3779B9u;

// Scrambled configuration text: the first character always comes out as the
// mask, and the key advances by the step after each character.
inline constexpr std::uint8_t kConfigMask = 0x20;
inline constexpr std::uint8_t kConfigStep = 0x4D;

// The section of a Windows installer that holds the payload record (packed
// size, unpacked size, packed bytes): initialised read-only data, found by
// the stub in its own image's section table under this name (eight bytes,
// padded with zeros, as section names are stored).
inline constexpr char kPayloadSectionName[8] = {'.', 't', 'a', 'v', 'o', 0, 0, 0};

}  // namespace tavo
