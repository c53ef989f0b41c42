#include <cstring>

#include "platform/platform.h"
#include "startup/work_folder.h"

namespace tavo {

void PrepareWorkFolder(char (&folder)[kWorkFolderSize]) {
  constexpr char kFallback[] = "\\temp\\";
  const std::uint32_t length = platform::GetTempPathA(kWorkFolderSize, folder);
  // Room is needed behind the temporary path for a backslash and the
  // folder's own name; a path too long for that (or none) takes the fallback.
  if (length == 0 || length + 1 + sizeof kWorkFolderName > kWorkFolderSize)
    std::strcpy(folder, kFallback);
  platform::CreateDirectoryA(folder);
  std::size_t end = std::strlen(folder);
  if (end == 0 || folder[end - 1] != '\\') {
    folder[end++] = '\\';
    folder[end] = '\0';
  }
  std::strcat(folder, kWorkFolderName);
}

}  // namespace tavo
