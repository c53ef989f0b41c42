#include "payload/write_file_with_folders.h"

#include <cstring>

#include "payload/image_format.h"
#include "platform/platform.h"

namespace tavo {

bool WriteFileWithFolders(const char* path, const std::uint8_t* data, std::uint32_t count,
                          const ProgressReport& progress) {
  if (std::strlen(path) >= kPathBufferSize) return false;
  char folder[kPathBufferSize];
  std::strcpy(folder, path);

  // Each failed creation tries one folder further up; each folder actually
  // created sends the walk back to the file's own parent. The highest
  // missing folder is thus made first, then every level below it.
  platform::FileHandle file;
  while ((file = platform::CreateFileForWriting(path)) == platform::kInvalidFile) {
    char* cut = std::strrchr(folder, '\\');
    if (cut == nullptr) return false;
    *cut = '\0';
    if (platform::CreateDirectoryA(folder)) std::strcpy(folder, path);
  }

  while (count > 0) {
    const std::uint32_t piece = count < kWritePiece ? count : kWritePiece;
    std::uint32_t written = 0;
    if (!platform::WriteFile(file, data, piece, &written) || written != piece) {
      platform::CloseHandle(file);
      return false;
    }
    if (progress) progress(written);
    data += piece;
    count -= piece;
  }
  return platform::CloseHandle(file);
}

}  // namespace tavo
