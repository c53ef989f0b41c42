// The decoder and the checksum as the stub compiles them (stub_build_entry.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// UnpackPayload without a report.
int TavoStubBuildUnpack(const std::uint8_t* packedBegin, const std::uint8_t* packedEnd,
                        std::uint8_t* outBegin, std::uint8_t* outEnd);
// UpdateCrc: the register form.
std::uint32_t TavoStubBuildCrc(const std::uint8_t* data, std::size_t count, std::uint32_t crc);
}
