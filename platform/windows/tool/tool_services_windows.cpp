// The tools' system services over the Win32 API: wide paths and command
// line, converted to and from UTF-8 here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <process.h>
#include <new>

#include "platform/tool_services.h"
#include "platform/windows/win32_api.h"

#include <shellapi.h>

namespace platform {
namespace {

std::string Utf8Of(const wchar_t* text) {
  // The length of -1 makes the count include the terminator: "ab" needs 3, an empty text 1, and 0
  // is a failure, so the last two both give an empty string.
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 1) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

// Kept at namespace scope because an atexit handler takes no arguments; set before the handler is
// registered.
UINT savedOutputCodePage = 0;

void RestoreOutputCodePage() { ::SetConsoleOutputCP(savedOutputCodePage); }

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
  // No access asked for, so that folders and files in use open too; backup
  // semantics open folders; without the reparse-point flag links are followed.
  const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  if (ok == FALSE) return std::nullopt;
  // Both halves are needed, as a file index is unique only within its volume. The high half is
  // widened before the shift: high 1 and low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// main's arguments are in the ANSI code page, which may have lost letters.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  // The array and its strings are one block, so each text is copied out before the single
  // LocalFree.
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Utf8Of(wide[i]));
  ::LocalFree(wide);
  return args;
}

void UseUtf8Output() {
  // Only a console has a code page to set; a file or pipe takes the bytes.
  DWORD mode = 0;
  // Gives up only when neither stream is a console: with output sent to a file, messages on the
  // console still need the code page.
  if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) == FALSE &&
      ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) == FALSE)
    return;
  savedOutputCodePage = ::GetConsoleOutputCP();
  // The code page belongs to the console and outlives this process, so it is put back at exit, but
  // only when it was really changed.
  if (savedOutputCodePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8) != FALSE)
    std::atexit(RestoreOutputCodePage);
}

std::string ProgramPath(const char* argv0) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return argv0;
    // A cut path returns the full buffer size, so only a smaller length proves that the path is
    // whole. The buffer doubles from 260 up to 33280 before argv0 is taken instead.
    if (length < path.size()) {
      path.resize(length);
      return Utf8Of(path.c_str());
    }
    if (path.size() >= 32768) return argv0;
    path.resize(path.size() * 2);
  }
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

// Large pages need a privilege that users lack; plain heap blocks serve.
void* AllocateLargeBlock(std::size_t size) { return ::operator new(size, std::nothrow); }

void FreeLargeBlock(void* block, std::size_t) { ::operator delete(block); }

void PreferHugePages(void*, std::size_t) {}

// Heap blocks stay committed: the system takes them back as it needs.
void DiscardPages(void*, std::size_t) {}

WrittenFile::WrittenFile(const std::filesystem::path& path) {
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
  // The stream is kept as an integer, where 0 means not open; the destructor and Close rely on
  // that.
  handle_ = reinterpret_cast<std::intptr_t>(file);
  if (file == nullptr) {
    openError_ = errno != 0 ? errno : EIO;
    return;
  }
  // The pieces are large; a stream buffer would only copy them once more.
  std::setvbuf(file, nullptr, _IONBF, 0);
}

WrittenFile::~WrittenFile() {
  // A failure to close is lost here; a caller that must know of it calls Close first, which clears
  // handle_ so that nothing is closed twice.
  if (handle_ != 0) std::fclose(reinterpret_cast<std::FILE*>(handle_));
}

int WrittenFile::Write(const std::uint8_t* data, std::size_t size) {
  // Cleared so that an older error is not reported as this one; EIO stands in when the library
  // sets none, since 0 would mean success.
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, reinterpret_cast<std::FILE*>(handle_)) != size)
    return errno != 0 ? errno : EIO;
  return 0;
}

// Overwrites earlier bytes, then returns to the end so that the next Write appends again. The
// return is tried even after a failed write, whose error takes precedence over that of the seek.
int WrittenFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = reinterpret_cast<std::FILE*>(handle_);
  errno = 0;
  if (::_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return errno != 0 ? errno : EIO;
  const int written = Write(data, size);
  if (::_fseeki64(file, 0, SEEK_END) != 0 && written == 0) return errno != 0 ? errno : EIO;
  return written;
}

int RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without the flag that allows copying, a move to another volume fails, and comes back as EIO.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

int WrittenFile::Close() {
  std::FILE* file = reinterpret_cast<std::FILE*>(handle_);
  // Cleared before fclose, because the stream is gone even when closing fails; a second Close
  // gives EBADF.
  handle_ = 0;
  if (file == nullptr) return EBADF;
  errno = 0;
  return std::fclose(file) == 0 ? 0 : errno != 0 ? errno : EIO;
}

std::wstring WideOf(const std::string& text);

bool RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<std::wstring> wide;
  for (const std::string& arg : args) wide.push_back(WideOf(arg));
  std::vector<const wchar_t*> argv;
  // Pointers are taken only once wide is complete: growing it could move the strings and leave
  // earlier pointers dangling.
  for (const std::wstring& arg : wide) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // A program that cannot be started gives -1, so false covers that as well as a nonzero exit
  // code.
  return ::_wspawnvp(_P_WAIT, argv[0], argv.data()) == 0;
}

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return {};
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = std::filesystem::path(temp) /
        (WideOf(prefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    // Creating the folder is also the test for its existence, so two processes cannot both take
    // one name. Process 42 tries the prefix with "42-0", then "42-1"; an error other than an
    // existing name ends the search.
    if (::CreateDirectoryW(folder.c_str(), nullptr) != FALSE) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::wstring WideOf(const std::string& text) {
  // The explicit length leaves the terminator out of the count, and without flags invalid UTF-8 is
  // replaced rather than refused.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed);
  return out;
}

struct ReadOnlyFile::State {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  const void* view = nullptr;
};

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : state_(new State) {
  // Writing is not shared: the open fails while another handle has write access, and later writers
  // are refused until Close. A failure shows through IsOpen.
  state_->file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
  delete state_;
}

bool ReadOnlyFile::IsOpen() const { return state_->file != INVALID_HANDLE_VALUE; }

std::span<const std::uint8_t> ReadOnlyFile::Map() {
  // A new call ends the previous view, so spans from earlier calls must no longer be used.
  Unmap();
  LARGE_INTEGER size{};
  // An empty file cannot be mapped, so it gives the same empty span as a failure.
  if (!IsOpen() || ::GetFileType(state_->file) != FILE_TYPE_DISK ||
      ::GetFileSizeEx(state_->file, &size) == FALSE || size.QuadPart <= 0 ||
      static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
    return {};
  state_->mapping = ::CreateFileMappingW(state_->file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (state_->mapping == nullptr) return {};
  state_->view = ::MapViewOfFile(state_->mapping, FILE_MAP_READ, 0, 0, 0);
  if (state_->view == nullptr) {
    Unmap();
    return {};
  }
  return {static_cast<const std::uint8_t*>(state_->view), static_cast<std::size_t>(size.QuadPart)};
}

void ReadOnlyFile::Unmap() {
  if (state_->view != nullptr) ::UnmapViewOfFile(state_->view);
  if (state_->mapping != nullptr) ::CloseHandle(state_->mapping);
  state_->view = nullptr;
  state_->mapping = nullptr;
}

// Each read carries its own offset, so no earlier read's position matters. A result below count
// means the end of the file or an error, without telling which.
std::size_t ReadOnlyFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t want = count - got;
    // ReadFile counts in 32 bits, so large reads go in pieces of at most 1 GiB: 2.5 GiB takes
    // three.
    const DWORD piece = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
    DWORD n = 0;
    if (::ReadFile(state_->file, buffer + got, piece, &n, &where) == FALSE || n == 0) break;
    got += n;
  }
  return got;
}

void ReadOnlyFile::Close() {
  // Views go before the file handle; the reset fields make a repeated call harmless, as when the
  // destructor follows an explicit Close.
  Unmap();
  if (state_->file != INVALID_HANDLE_VALUE) ::CloseHandle(state_->file);
  state_->file = INVALID_HANDLE_VALUE;
}

}  // namespace platform
