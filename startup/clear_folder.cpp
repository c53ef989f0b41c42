#include <cstring>
#include <new>

#include "payload/image_format.h"
#include "platform/platform.h"
#include "startup/work_folder.h"

namespace tavo {

namespace {

bool ClearFolderEntries(const char* path) {
  char pattern[kPathBufferSize];
  const std::size_t length = std::strlen(path);
  const bool hasSlash = length > 0 && path[length - 1] == '\\';
  if (length + (hasSlash ? 0 : 1) + 3 >= sizeof pattern) return false;
  std::strcpy(pattern, path);
  if (!hasSlash) std::strcat(pattern, "\\");
  std::strcat(pattern, "*.*");

  platform::FileFinder finder;
  bool result = true;
  bool more = finder.FindFile(pattern);
  while (more) {
    more = finder.FindNextFile();
    if (finder.IsDots()) continue;
    char entry[kPathBufferSize];
    if (!finder.GetFilePath(entry, sizeof entry)) {
      result = false;
      continue;
    }
    bool done;
    if (finder.MatchesMask(platform::kFileAttributeDirectory)) {
      const bool cleared = ClearFolder(entry);
      done = platform::RemoveDirectoryA(entry) && cleared;
    } else {
      done = platform::DeleteFileA(entry);
    }
    if (!done) result = false;
  }
  finder.Close();
  return result;
}

}  // namespace

bool ClearFolder(const char* path) {
#if __cpp_exceptions
  try {
    return ClearFolderEntries(path);
  } catch (...) {
    return false;
  }
#else
  return ClearFolderEntries(path);
#endif
}

}  // namespace tavo
