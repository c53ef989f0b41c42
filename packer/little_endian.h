// Little-endian fields, as Windows programs and their resources store them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "payload/image_format.h"

namespace tavo::packer {

inline std::uint16_t ReadLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void WriteLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The field at offset within bytes; the caller has checked that it fits.
inline std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe16(bytes.data() + offset);
}
inline std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe32(bytes.data() + offset);
}

// Eight bytes at p, in one load where the machine is little-endian: the
// content sampler reads two at every position.
inline std::uint64_t ReadLe64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
// Four bytes in one load or store where the machine is little-endian, for
// loops over a whole stream (ReadLe32 and WriteLe32 are calls).
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline std::uint64_t Le64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadLe64(bytes.data() + offset);
}

}  // namespace tavo::packer
