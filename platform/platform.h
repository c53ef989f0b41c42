// The file, folder and memory operations the stub uses (its window, boxes
// and program start are in dialog_services.h). Only the files below
// platform/ know which system they run on: the Windows build maps each one to
// the Win32 call of the same name, the host build provides it over POSIX.
// Paths and every other text the stub hands over are UTF-8 with backslashes
// as separators on every build; the Windows layer converts them at each call,
// so a temporary folder whose name the ANSI code page cannot express still
// works. Entry names in the image are ANSI texts: AppendEntryName turns them
// into path text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

using WindowHandle = void*;
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// Memory.
// A block of size bytes, not cleared, or null when the system cannot give
// that much (a 32-bit process runs out of address space long before the
// machine runs out of memory). FreeBlock takes null too.
void* AllocateBlock(std::size_t size);
void FreeBlock(void* block);
// The program's own read-only bytes in [data, data + size) will not be read
// again soon: the system may take back the memory pages wholly inside the
// range, to fetch them from the program file should they be read after all.
// What the bytes read never changes. Returns how far from data the pages it
// took reach (0 for none), where the next range should start: so each page
// is taken once, and a page cut by this range's end (or one the system
// holds back for now) with a later range.
std::size_t ReleaseReadOnlyPages(const void* data, std::size_t size);

// Files and folders.
// Creates or truncates a file for writing: write access, others may read,
// sequential-scan hint.
FileHandle CreateFileForWriting(const char* path);
// Writes count bytes; written receives the count really written.
bool WriteFile(FileHandle file, const void* data, std::uint32_t count, std::uint32_t* written);
bool CloseHandle(FileHandle file);
// Fails when the folder exists or its parent is missing.
bool CreateDirectoryA(const char* path);
// 0xFFFFFFFF for a missing path.
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
// Marks a link: a junction or symbolic link, which keeps the directory bit
// when it leads to a folder.
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
// The path's own attributes: a link's, not its target's.
std::uint32_t GetFileAttributesA(const char* path);
// Opens a file for buffered binary reading ("rb"); null when it cannot.
std::FILE* OpenFileForReading(const char* path);
// Deletes a file or a link to a file (not its target); fails on a folder
// or a link to a folder.
bool DeleteFileA(const char* path);
// Fails when the folder is not empty. A link to a folder is removed itself,
// its target untouched.
bool RemoveDirectoryA(const char* path);
// Writes the user's temporary folder, ending with a backslash, into buffer
// (size bytes) and returns its length; 0 on failure. A result of size or
// more means the buffer was too small and holds nothing useful.
std::uint32_t GetTempPathA(std::uint32_t size, char* buffer);

// Appends an entry name from the image, an ANSI text of the system's code page,
// to the path text in out (room bytes in all, its terminator included) as
// UTF-8. False when the result does not fit or the name cannot be converted
// (Windows maps every byte of its code pages; the host's converter refuses
// bytes a code page leaves undefined); out is then unchanged.
bool AppendEntryName(char* out, std::size_t room, const char* name);
// The Windows code page (1252, 932, ...) whose texts AppendEntryName takes
// entry names to be, from now on; process-wide. Unless set: the system's
// ANSI code page on Windows, 1252 on the host, which stands for it.
void SetEntryCodePage(unsigned codePage);

// Directory enumerator with the framework's usual contract: FindFile starts a
// search for a pattern such as "C:\dir\*.*" and tells whether any entry
// exists; each FindNextFile moves to the next entry and tells whether yet
// another follows it, so the caller handles the current entry after each
// call. The dots entries "." and ".." are listed too.
class FileFinder {
 public:
  FileFinder();
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  bool FindFile(const char* pattern);
  bool FindNextFile();
  bool IsDots() const;
  // The searched folder's path, a backslash and the current entry's name.
  // False when it does not fit size bytes.
  bool GetFilePath(char* out, std::uint32_t size) const;
  // True when the current entry has any of the attribute bits in mask; a
  // link's own attributes, as GetFileAttributesA gives them.
  bool MatchesMask(std::uint32_t mask) const;
  void Close();

 private:
  struct State;
  State* state_;
};

}  // namespace platform
