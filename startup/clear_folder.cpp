#include <cstring>
#include <new>

#include "payload/image_format.h"
#include "platform/platform.h"
#include "startup/work_folder.h"

namespace tavo {

namespace {

bool ClearFolderEntries(const char* path) {
  // The folder's path without a trailing backslash, then the search pattern.
  char pattern[kPathBufferSize];
  std::size_t length = std::strlen(path);
  if (length > 0 && path[length - 1] == '\\') --length;
  if (length + 4 >= sizeof pattern) return false;
  std::memcpy(pattern, path, length);
  pattern[length] = '\0';

  // A link (a junction or symbolic link, which Windows marks as a reparse
  // point) is never entered: emptying it would delete its target's files,
  // wherever they lie. One may stand in the folder's own place, left by
  // another program or planted, even after the parent listed a real folder;
  // only the link goes then, and the first file written makes a real folder.
  const std::uint32_t attributes = platform::GetFileAttributesA(pattern);
  if (attributes != platform::kInvalidFileAttributes &&
      (attributes & platform::kFileAttributeReparsePoint) != 0) {
    return (attributes & platform::kFileAttributeDirectory) != 0
               ? platform::RemoveDirectoryA(pattern)
               : platform::DeleteFileA(pattern);
  }
  std::strcpy(pattern + length, "\\*.*");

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
      // RemoveDirectory takes a link to a folder away by itself, leaving
      // its target alone.
      const bool cleared =
          finder.MatchesMask(platform::kFileAttributeReparsePoint) || ClearFolder(entry);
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
