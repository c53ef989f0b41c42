// File operations on the work folder.
#pragma once

#include <cstdint>

#include "progress/progress_meter.h"

namespace tavo {

inline constexpr std::uint32_t kWritePiece = 0x10000;  // 64 KiB per write call
inline constexpr char kWorkFolderName[] = "Tavo.50\\";

// Fills WorkFolder: the user's temporary folder (created when missing; "\temp\"
// when the system gives none) followed by "Tavo.50\". The work folder itself
// is created by the first file written into it.
void PrepareWorkFolder();

// Deletes everything below the folder, which itself stays. True only when
// every deletion succeeded; a missing folder has nothing to delete.
bool ClearFolder(const char* path);

// Writes count bytes to the file at path (created or truncated), creating
// every missing folder on the way, and reports each written piece to the
// meter. True when the file now holds exactly those bytes. path holds at
// most 511 characters; a longer one is refused.
bool WriteFileWithFolders(const char* path, const std::uint8_t* data, std::uint32_t count,
                          ProgressMeter& meter);

}  // namespace tavo
