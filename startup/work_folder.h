// File operations on the work folder.
#pragma once

#include <cstdint>

namespace tavo {

inline constexpr std::uint32_t kWorkFolderSize = 256;
inline constexpr char kWorkFolderName[] = "Tavo.50\\";

// Fills folder: the user's temporary folder (created when missing; "\temp\"
// when the system gives none) followed by "Tavo.50\". The work folder itself
// is created by the first file written into it.
void PrepareWorkFolder(char (&folder)[kWorkFolderSize]);

// Deletes everything below the folder, which itself stays. True only when
// every deletion succeeded; a missing folder has nothing to delete. Links
// (junctions, symbolic links) are removed, never entered, so their targets
// keep their files; when the folder itself is a link, the link is removed.
bool ClearFolder(const char* path);

}  // namespace tavo
