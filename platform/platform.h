// The operating-system operations the stub uses. Only the files below
// platform/ know which system they run on: the Windows build maps each one to
// the Win32 call of the same name, the host build provides it over POSIX.
// Paths are ANSI texts with backslashes as separators on every build.
#pragma once

#include <cstdint>

namespace platform {

using WindowHandle = void*;
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

inline constexpr int kGwlUserData = -21;

// Windows.
std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value);
std::int32_t GetWindowLongA(WindowHandle window, int index);
// Invalidates the whole client area and asks for erasing.
bool InvalidateRect(WindowHandle window);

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
std::uint32_t GetFileAttributesA(const char* path);

}  // namespace platform
