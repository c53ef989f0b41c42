#include "platform/windows/text_windows.h"

#include <cstring>

#include "platform/long_path.h"

namespace platform::windows {
namespace {

// Puts the path in buffer into the extended form (see WideText).
// GetFullPathNameW does to it what the plain calls do before use: resolves a
// relative or drive-less path ("\temp\" of the work folder's fallback)
// against the current folder, turns '/' into '\', resolves "." and "..",
// drops trailing dots and spaces; so the file named is the one the plain
// call would name. Entry names bring none of these (the payload's name
// rules refuse them), but the temporary path and tavopack's paths may.
bool MakeFilePath(wchar_t (&buffer)[kWideTextSize]) {
  if (IsExtendedOrDevicePath(buffer)) return true;
  wchar_t full[kWideTextSize];
  const DWORD length = ::GetFullPathNameW(buffer, kWideTextSize, full, nullptr);
  if (length == 0) return false;
  if (length >= kWideTextSize || ToExtendedLengthPath(full, buffer, kWideTextSize) == 0) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace

WideText::WideText(const char* text, Kind kind) {
  buffer_[0] = L'\0';
  if (text == nullptr) {
    null_ = true;
    valid_ = true;
    return;
  }
  const DWORD flags = kind == Kind::Display ? 0 : MB_ERR_INVALID_CHARS;
  valid_ = ::MultiByteToWideChar(CP_UTF8, flags, text, -1, buffer_, kWideTextSize) > 0 &&
           (kind != Kind::FilePath || MakeFilePath(buffer_));
  if (!valid_) {
    // A text too long leaves its first part behind.
    buffer_[0] = L'\0';
    if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
  }
}

int Utf8Size(const wchar_t* text) {
  return ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
}

int ToUtf8(const wchar_t* text, char* out, int size) {
  // Measured first: a conversion that runs out of room may already have
  // written part of the text.
  const int needed = Utf8Size(text);
  if (needed <= 0 || needed > size) return -1;
  return ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out, needed, nullptr, nullptr) - 1;
}

int ToUtf8Cut(const wchar_t* text, char* out, int size) {
  const int length = ToUtf8(text, out, size);
  if (length >= 0) return length;
  // No UTF-16 unit takes more than three bytes in UTF-8.
  char whole[kWideTextSize * 3];
  const int wholeLength = ToUtf8(text, whole, static_cast<int>(sizeof whole));
  if (wholeLength < 0) {
    out[0] = '\0';
    return 0;
  }
  int cut = size - 1;
  // Back to the first byte of the character that the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) --cut;
  std::memcpy(out, whole, static_cast<std::size_t>(cut));
  out[cut] = '\0';
  return cut;
}

}  // namespace platform::windows
