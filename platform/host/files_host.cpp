// Files and folders over POSIX. Paths arrive with backslashes, as on
// Windows; they become slashes here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

std::string HostPath(const char* path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

}  // namespace

FileHandle CreateFileForWriting(const char* path) {
  const int fd = ::open(HostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return kInvalidFile;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

bool WriteFile(FileHandle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  const auto* bytes = static_cast<const char*>(data);
  while (*written < count) {
    const ssize_t n = ::write(static_cast<int>(file), bytes + *written, count - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *written += static_cast<std::uint32_t>(n);
  }
  return true;
}

bool CloseHandle(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool CreateDirectoryA(const char* path) { return ::mkdir(HostPath(path).c_str(), 0755) == 0; }

std::uint32_t GetFileAttributesA(const char* path) {
  struct stat st;
  if (::stat(HostPath(path).c_str(), &st) != 0) return kInvalidFileAttributes;
  return S_ISDIR(st.st_mode) ? kFileAttributeDirectory : 0x80;  // folder, or a normal file
}

}  // namespace platform
