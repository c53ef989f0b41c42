// Writing one extracted file, with the folders on its way.
#pragma once

#include <cstdint>

#include "payload/callback_ref.h"

namespace tavo {

inline constexpr std::uint32_t kWritePiece = 0x10000;  // 64 KiB per write call

// Writes count bytes to the file at path (created or truncated), creating
// every missing folder on the way, and tells `progress` of each written
// piece. True when the file now holds exactly those bytes. path holds at
// most 511 characters; a longer one is refused.
bool WriteFileWithFolders(const char* path, const std::uint8_t* data, std::uint32_t count,
                          const ProgressReport& progress);

}  // namespace tavo
