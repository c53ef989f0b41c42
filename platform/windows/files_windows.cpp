// Files, folders and the directory enumerator over kernel32's wide calls:
// paths come as UTF-8 and are converted at each call.
#include <atomic>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"

namespace platform {

static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(sizeof(FileHandle) == sizeof(HANDLE));
// INVALID_HANDLE_VALUE is the handle -1, which is kInvalidFile.

namespace {

using windows::WideText;

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// The installer reads names in the system's ANSI code page; tavopack's
// extract in the one they were packed with.
std::atomic<unsigned> entryCodePage{CP_ACP};

}  // namespace

FileHandle CreateFileForWriting(const char* path) {
  const WideText wide(path, WideText::Kind::FilePath);
  if (!wide.IsValid()) return kInvalidFile;
  const HANDLE file = ::CreateFileW(wide.Get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return reinterpret_cast<FileHandle>(file);
}

bool WriteFile(FileHandle file, const void* data, std::uint32_t count, std::uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = ::WriteFile(ToHandle(file), data, count, &done, nullptr);
  if (written != nullptr) *written = done;
  return ok != FALSE;
}

bool CloseHandle(FileHandle file) { return ::CloseHandle(ToHandle(file)) != FALSE; }

bool CreateDirectoryA(const char* path) {
  const WideText wide(path, WideText::Kind::FilePath);
  return wide.IsValid() && ::CreateDirectoryW(wide.Get(), nullptr) != FALSE;
}

std::uint32_t GetFileAttributesA(const char* path) {
  const WideText wide(path, WideText::Kind::FilePath);
  return wide.IsValid() ? ::GetFileAttributesW(wide.Get()) : INVALID_FILE_ATTRIBUTES;
}

bool DeleteFileA(const char* path) {
  const WideText wide(path, WideText::Kind::FilePath);
  return wide.IsValid() && ::DeleteFileW(wide.Get()) != FALSE;
}

bool RemoveDirectoryA(const char* path) {
  const WideText wide(path, WideText::Kind::FilePath);
  return wide.IsValid() && ::RemoveDirectoryW(wide.Get()) != FALSE;
}

std::uint32_t GetTempPathA(std::uint32_t size, char* buffer) {
  wchar_t wide[MAX_PATH + 2];  // the system's longest answer and its terminator
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, wide);
  if (length == 0 || length >= MAX_PATH + 2) return 0;
  const int needed = windows::Utf8Size(wide);  // with the terminator
  if (needed <= 0) return 0;
  if (static_cast<std::uint32_t>(needed) > size) return static_cast<std::uint32_t>(needed);
  return static_cast<std::uint32_t>(windows::ToUtf8(wide, buffer, needed));
}

void SetEntryCodePage(unsigned codePage) { entryCodePage.store(codePage); }

bool AppendEntryName(char* out, std::size_t room, const char* name) {
  // No flags: the name is read exactly as the system's ANSI file calls read
  // it, so that it names the same file as before.
  wchar_t wide[windows::kWideTextSize];
  if (::MultiByteToWideChar(entryCodePage.load(), 0, name, -1, wide, windows::kWideTextSize) == 0) return false;
  const std::size_t used = std::strlen(out);
  if (used >= room) return false;
  const std::size_t left = room - used;
  const int limit = left > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(left);
  return windows::ToUtf8(wide, out + used, limit) >= 0;
}

// The search keeps one entry ahead: FindFile fetches the first entry into
// `ahead`, and each FindNextFile makes it current and fetches the next one,
// so its answer says whether another entry follows.
struct FileFinder::State {
  HANDLE search = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW current{};
  WIN32_FIND_DATAW ahead{};
  bool haveAhead = false;
  bool haveCurrent = false;
  wchar_t root[windows::kWideTextSize] = {};  // the searched folder with its final backslash
};

FileFinder::FileFinder() : state_(new State) {}

FileFinder::~FileFinder() {
  Close();
  delete state_;
}

bool FileFinder::FindFile(const char* pattern) {
  Close();
  if (pattern == nullptr) pattern = "*.*";
  const WideText widePattern(pattern, WideText::Kind::Path);
  if (!widePattern.IsValid()) return false;

  // The folder part of the full pattern, as the entries' paths begin.
  constexpr DWORD kRootSize = windows::kWideTextSize;
  wchar_t full[kRootSize];
  wchar_t* namePart = nullptr;
  const DWORD length = ::GetFullPathNameW(widePattern.Get(), kRootSize, full, &namePart);
  const wchar_t* source = (length > 0 && length < kRootSize) ? full : widePattern.Get();
  const wchar_t* lastSeparator = std::wcsrchr(source, L'\\');
  std::size_t rootLength = lastSeparator != nullptr ? lastSeparator - source + 1 : 0;
  if (rootLength >= kRootSize) rootLength = 0;
  std::wmemcpy(state_->root, source, rootLength);
  state_->root[rootLength] = L'\0';

  // The entries' paths keep the plain form; the search takes the long one.
  const WideText searchPattern(pattern, WideText::Kind::FilePath);
  if (!searchPattern.IsValid()) return false;
  state_->search = ::FindFirstFileW(searchPattern.Get(), &state_->ahead);
  state_->haveAhead = state_->search != INVALID_HANDLE_VALUE;
  return state_->haveAhead;
}

bool FileFinder::FindNextFile() {
  if (!state_->haveAhead) return false;
  state_->current = state_->ahead;
  state_->haveCurrent = true;
  state_->haveAhead = ::FindNextFileW(state_->search, &state_->ahead) != FALSE;
  return state_->haveAhead;
}

bool FileFinder::IsDots() const {
  if (!state_->haveCurrent) return false;
  const wchar_t* name = state_->current.cFileName;
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool FileFinder::GetFilePath(char* out, std::uint32_t size) const {
  if (!state_->haveCurrent || out == nullptr) return false;
  const int rootSize = windows::Utf8Size(state_->root);
  const int nameSize = windows::Utf8Size(state_->current.cFileName);
  if (rootSize <= 0 || nameSize <= 0) return false;
  // Both sizes count a terminator; the path has one.
  if (static_cast<std::uint32_t>(rootSize - 1 + nameSize) > size) return false;
  const int rootLength = windows::ToUtf8(state_->root, out, rootSize);
  return windows::ToUtf8(state_->current.cFileName, out + rootLength, nameSize) >= 0;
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
