// Files, folders and the directory enumerator over kernel32.
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace platform {

static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(sizeof(FileHandle) == sizeof(HANDLE));
// INVALID_HANDLE_VALUE is the handle -1, which is kInvalidFile.

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileHandle CreateFileForWriting(const char* path) {
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return reinterpret_cast<FileHandle>(file);
}

bool WriteFile(FileHandle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToHandle(file), data, count, &done, nullptr);
  if (written != nullptr) *written = done;
  return ok != FALSE;
}

bool CloseHandle(FileHandle file) { return ::CloseHandle(ToHandle(file)) != FALSE; }

bool CreateDirectoryA(const char* path) { return ::CreateDirectoryA(path, nullptr) != FALSE; }

std::uint32_t GetFileAttributesA(const char* path) { return ::GetFileAttributesA(path); }

bool DeleteFileA(const char* path) { return ::DeleteFileA(path) != FALSE; }

bool RemoveDirectoryA(const char* path) { return ::RemoveDirectoryA(path) != FALSE; }

std::uint32_t GetTempPathA(std::uint32_t size, char* buffer) {
  return ::GetTempPathA(size, buffer);
}

// The search keeps one entry ahead: FindFile fetches the first entry into
// `ahead`, and each FindNextFile makes it current and fetches the next one,
// so its answer says whether another entry follows.
struct FileFinder::State {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA current{};
  WIN32_FIND_DATAA ahead{};
  bool haveAhead = false;
  bool haveCurrent = false;
  char root[MAX_PATH * 2] = {};  // the searched folder with its final backslash
};

FileFinder::FileFinder() : state_(new State) {}

FileFinder::~FileFinder() {
  Close();
  delete state_;
}

bool FileFinder::FindFile(const char* pattern) {
  Close();
  if (pattern == nullptr) pattern = "*.*";

  // The folder part of the full pattern, as the entries' paths begin.
  char full[sizeof(state_->root)];
  char* namePart = nullptr;
  const DWORD length = ::GetFullPathNameA(pattern, sizeof(full), full, &namePart);
  const char* source = (length > 0 && length < sizeof(full)) ? full : pattern;
  const char* lastSeparator = std::strrchr(source, '\\');
  std::size_t rootLength = lastSeparator != nullptr ? lastSeparator - source + 1 : 0;
  if (rootLength >= sizeof(state_->root)) rootLength = 0;
  std::memcpy(state_->root, source, rootLength);
  state_->root[rootLength] = '\0';

  state_->search = ::FindFirstFileA(pattern, &state_->ahead);
  state_->haveAhead = state_->search != INVALID_HANDLE_VALUE;
  return state_->haveAhead;
}

bool FileFinder::FindNextFile() {
  if (!state_->haveAhead) return false;
  state_->current = state_->ahead;
  state_->haveCurrent = true;
  state_->haveAhead = ::FindNextFileA(state_->search, &state_->ahead) != FALSE;
  return state_->haveAhead;
}

bool FileFinder::IsDots() const {
  if (!state_->haveCurrent) return false;
  const char* name = state_->current.cFileName;
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool FileFinder::GetFilePath(char* out, std::uint32_t size) const {
  if (!state_->haveCurrent || out == nullptr) return false;
  const std::size_t rootLength = std::strlen(state_->root);
  const std::size_t nameLength = std::strlen(state_->current.cFileName);
  if (rootLength + nameLength + 1 > size) return false;
  std::memcpy(out, state_->root, rootLength);
  std::memcpy(out + rootLength, state_->current.cFileName, nameLength + 1);
  return true;
}

bool FileFinder::MatchesMask(std::uint32_t mask) const {
  return state_->haveCurrent && (state_->current.dwFileAttributes & mask) != 0;
}

void FileFinder::Close() {
  if (state_->search != INVALID_HANDLE_VALUE) ::FindClose(state_->search);
  state_->search = INVALID_HANDLE_VALUE;
  state_->haveAhead = false;
  state_->haveCurrent = false;
}

}  // namespace platform
