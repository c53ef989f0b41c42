// Files and folders over POSIX. Paths arrive with backslashes, as on
// Windows; they become slashes here. Where POSIX is more lenient than
// Windows (deleting or overwriting a read-only file, also for root), the
// Windows answer is given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/host_dialogs.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr std::uint32_t kAttributeReadOnly = 0x01;
constexpr std::uint32_t kAttributeNormal = 0x80;

std::string HostPath(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// The attributes of path (relative to the folder dir) itself, as Windows
// gives them: folders are folders; a file that its owner may not write is
// read-only; a symbolic link stands for a junction or symbolic link, a
// reparse point that keeps the folder mark when it leads to a folder.
// Windows knows the kind of a link whose target is gone; the host does not,
// and takes it for a link to a file.
std::uint32_t AttributesAt(int dir, const char* path) {
  struct stat st;
  if (::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return kInvalidFileAttributes;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    const bool folder = ::fstatat(dir, path, &target, 0) == 0 && S_ISDIR(target.st_mode);
    return kFileAttributeReparsePoint | (folder ? kFileAttributeDirectory : 0);
  }
  if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
  return (st.st_mode & S_IWUSR) == 0 ? kAttributeReadOnly : kAttributeNormal;
}

struct TempSetting {
  std::mutex mutex;
  std::optional<std::string> folder;
  bool fails = false;
};

// Never destroyed: threads that outlive main may still ask.
TempSetting& Temp() {
  static auto* setting = new TempSetting();
  return *setting;
}

// The bytes WriteFile may still write before the disk is "full"; none when
// no limit is set.
struct WriteBudget {
  std::mutex mutex;
  std::optional<std::uint64_t> left;
};

WriteBudget& Budget() {
  static auto* budget = new WriteBudget();
  return *budget;
}

// How many of count bytes may be written now; the budget shrinks by that.
std::uint32_t TakeFromBudget(std::uint32_t count) {
  std::lock_guard lock(Budget().mutex);
  if (!Budget().left) return count;
  const std::uint64_t allowed = std::min<std::uint64_t>(count, *Budget().left);
  *Budget().left -= allowed;
  return static_cast<std::uint32_t>(allowed);
}

}  // namespace

namespace host {

void SetTempFolder(std::optional<std::string> path) {
  std::lock_guard lock(Temp().mutex);
  Temp().folder = std::move(path);
}

void SetTempPathFails(bool fails) {
  std::lock_guard lock(Temp().mutex);
  Temp().fails = fails;
}

void SetWriteFailureAfter(std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(Budget().mutex);
  Budget().left = bytes;
}

}  // namespace host

FileHandle CreateFileForWriting(const char* path) {
  const std::string hostPath = HostPath(path);
  // Windows will not truncate a read-only file; POSIX would for root.
  struct stat st;
  if (::stat(hostPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
    return kInvalidFile;
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return kInvalidFile;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

bool WriteFile(FileHandle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  *written = 0;
  const auto* bytes = static_cast<const char*>(data);
  const std::uint32_t allowed = TakeFromBudget(count);
  while (*written < allowed) {
    const ssize_t n = ::write(static_cast<int>(file), bytes + *written, allowed - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *written += static_cast<std::uint32_t>(n);
  }
  return allowed == count && *written == count;
}

bool CloseHandle(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

std::FILE* OpenFileForReading(const char* path) { return std::fopen(HostPath(path).c_str(), "rb"); }

bool CreateDirectoryA(const char* path) { return ::mkdir(HostPath(path).c_str(), 0755) == 0; }

std::uint32_t GetFileAttributesA(const char* path) {
  return AttributesAt(AT_FDCWD, HostPath(path).c_str());
}

// Windows deletes neither a folder nor a link to one as a file, nor a
// read-only file; a link carries no such mark.
bool DeleteFileA(const char* path) {
  const std::string hostPath = HostPath(path);
  const std::uint32_t attributes = AttributesAt(AT_FDCWD, hostPath.c_str());
  if (attributes == kInvalidFileAttributes ||
      (attributes & (kFileAttributeDirectory | kAttributeReadOnly)) != 0)
    return false;
  return ::unlink(hostPath.c_str()) == 0;
}

// A link to a folder goes itself, as Windows removes a junction; rmdir
// refuses every link.
bool RemoveDirectoryA(const char* path) {
  const std::string hostPath = HostPath(path);
  if (AttributesAt(AT_FDCWD, hostPath.c_str()) ==
      (kFileAttributeReparsePoint | kFileAttributeDirectory))
    return ::unlink(hostPath.c_str()) == 0;
  return ::rmdir(hostPath.c_str()) == 0;
}

std::uint32_t GetTempPathA(std::uint32_t size, char* buffer) {
  std::string folder;
  {
    std::lock_guard lock(Temp().mutex);
    if (Temp().fails) return 0;
    if (Temp().folder) folder = *Temp().folder;
  }
  if (folder.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  }
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  if (folder.back() != '\\') folder += '\\';
  const auto length = static_cast<std::uint32_t>(folder.size());
  // Too small: the size needed, terminator included, as Windows answers.
  if (buffer == nullptr || length >= size) return length + 1;
  std::memcpy(buffer, folder.c_str(), length + 1);
  return length;
}

// ---- FileFinder ----

struct FileFinder::State {
  struct Entry {
    std::string name;
    std::uint32_t attributes;
  };
  std::string folder;  // as the pattern gave it, backslashes kept
  std::vector<Entry> entries;
  std::size_t next = 0;  // the entry the next FindNextFile moves to
  const Entry* current = nullptr;
};

FileFinder::FileFinder() : state_(nullptr) {}

FileFinder::~FileFinder() { Close(); }

// Lists the whole folder at once, so deleting entries while walking the
// list cannot disturb it. Only "<folder>\*.*" is understood; a pattern
// without a folder lists nothing rather than the root of the file system.
bool FileFinder::FindFile(const char* pattern) {
  Close();
  constexpr std::string_view kAll = "\\*.*";
  const std::string_view text = pattern == nullptr ? "" : pattern;
  if (text.size() <= kAll.size() || !text.ends_with(kAll)) return false;
  const std::string folder(text.substr(0, text.size() - kAll.size()));

  const std::string hostFolder = HostPath(folder);
  DIR* dir = ::opendir(hostFolder.c_str());
  if (dir == nullptr) return false;
  auto* state = new State();
  state->folder = folder;
  bool sawDot = false;
  bool sawDotDot = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::uint32_t attributes = AttributesAt(::dirfd(dir), entry->d_name);
    if (attributes == kInvalidFileAttributes) continue;
    sawDot = sawDot || name == ".";
    sawDotDot = sawDotDot || name == "..";
    state->entries.push_back({name, attributes});
  }
  ::closedir(dir);
  // Every folder lists its dots entries, and a caller relies on skipping them.
  if (!sawDotDot)
    state->entries.insert(state->entries.begin(), State::Entry{"..", kFileAttributeDirectory});
  if (!sawDot)
    state->entries.insert(state->entries.begin(), State::Entry{".", kFileAttributeDirectory});
  state_ = state;
  return true;
}

bool FileFinder::FindNextFile() {
  if (state_ == nullptr || state_->next >= state_->entries.size()) return false;
  state_->current = &state_->entries[state_->next++];
  return state_->next < state_->entries.size();
}

bool FileFinder::IsDots() const {
  if (state_ == nullptr || state_->current == nullptr) return false;
  return state_->current->name == "." || state_->current->name == "..";
}

bool FileFinder::GetFilePath(char* out, std::uint32_t size) const {
  if (state_ == nullptr || state_->current == nullptr || out == nullptr) return false;
  const std::string path = state_->folder + '\\' + state_->current->name;
  if (path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool FileFinder::MatchesMask(std::uint32_t mask) const {
  if (state_ == nullptr || state_->current == nullptr) return false;
  return (state_->current->attributes & mask) != 0;
}

void FileFinder::Close() {
  delete state_;
  state_ = nullptr;
}

}  // namespace platform
