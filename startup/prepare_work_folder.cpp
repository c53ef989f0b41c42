#include <cstring>

#include "platform/platform.h"
#include "startup/process_state.h"
#include "startup/work_folder.h"

namespace tavo {

void PrepareWorkFolder() {
  constexpr char kFallback[] = "\\temp\\";
  const std::uint32_t length = platform::GetTempPathA(kWorkFolderSize, WorkFolder);
  // Room is needed behind the temporary path for a backslash and the
  // folder's own name; a path too long for that (or none) takes the fallback.
  if (length == 0 || length + 1 + sizeof kWorkFolderName > kWorkFolderSize)
    std::strcpy(WorkFolder, kFallback);
  platform::CreateDirectoryA(WorkFolder);
  std::size_t end = std::strlen(WorkFolder);
  if (end == 0 || WorkFolder[end - 1] != '\\') {
    WorkFolder[end++] = '\\';
    WorkFolder[end] = '\0';
  }
  std::strcat(WorkFolder, kWorkFolderName);
}

}  // namespace tavo
