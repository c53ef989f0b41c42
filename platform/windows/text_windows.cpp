#include "platform/windows/text_windows.h"

#include <cstring>

namespace platform::windows {

WideText::WideText(const char* text, Kind kind) {
  buffer_[0] = L'\0';
  if (text == nullptr) {
    null_ = true;
    valid_ = true;
    return;
  }
  const DWORD flags = kind == Kind::Path ? MB_ERR_INVALID_CHARS : 0;
  valid_ = ::MultiByteToWideChar(CP_UTF8, flags, text, -1, buffer_, kWideTextSize) > 0;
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
