#include "platform/long_path.h"

#include <cwchar>

namespace platform {
namespace {

// Either case: setting 0x20 makes an upper-case letter lower-case.
bool IsDriveLetter(wchar_t c) { return static_cast<unsigned>((c | 0x20) - L'a') < 26u; }

}  // namespace

// Each test reads a unit only after the ones before it matched, so a short
// path is never read past its terminator.
bool IsExtendedOrDevicePath(const wchar_t* path) {
  return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
         path[3] == L'\\';
}

int ToExtendedLengthPath(const wchar_t* path, wchar_t* out, int room) {
  // A drive path takes the first four units, a UNC path all seven.
  static constexpr wchar_t kPrefix[] = L"\\\\?\\UNC";
  std::size_t prefixLength = 0;
  if (IsExtendedOrDevicePath(path)) {
    // Taken as it is.
  } else if (IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
    prefixLength = 4;
  } else if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\0' && path[2] != L'\\' &&
             path[2] != L'?' && !(path[2] == L'.' && path[3] == L'\0')) {
    // A server's name follows: neither empty nor a bare device root.
    prefixLength = 7;
    ++path;  // its own backslash ends the prefix
  } else {
    return 0;
  }
  const std::size_t length = prefixLength + std::wcslen(path);
  if (room <= 0 || length >= static_cast<std::size_t>(room)) return 0;
  std::wmemcpy(out, kPrefix, prefixLength);
  std::wmemcpy(out + prefixLength, path, length - prefixLength + 1);
  return static_cast<int>(length);
}

}  // namespace platform
