// The stub's texts are UTF-8; the system's wide calls take UTF-16. These
// convert at each call, into fixed buffers on the caller's stack.
#pragma once

#include "platform/windows/win32_api.h"

namespace platform::windows {

// Room in UTF-16 units of a converted text, its terminator included: any
// text of the stub's (at most 1024 bytes with the terminator) fits, since
// UTF-8 never takes fewer bytes than UTF-16 takes units. A file path (at
// most 511 bytes) leaves room for its extended form (6 units more at most),
// or for the current folder in front of a relative one.
inline constexpr int kWideTextSize = 1025;

// A UTF-8 text converted for a wide call. A path must be valid UTF-8 and
// fit: otherwise the call that needs it fails (IsValid) rather than naming
// some other file. Display texts are taken as they come: a sequence cut by
// a buffer's end shows as a replacement mark.
//
// Kind::FilePath is a path handed to the file system: it is also made
// absolute and normal (GetFullPathNameW, as the plain calls would) and put
// in the extended-length form, so that it is not held to 260 characters; a
// path already in the extended or device form stays as it is. Kind::Path is
// exact text handed over as it is: a command line, the current folder of a
// started program, a registry name, an INI file's bare name (which the
// system looks up), the installed program's paths (within 260 characters).
class WideText {
 public:
  enum class Kind { Path, FilePath, Display };
  WideText(const char* text, Kind kind);
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;

  // False when the text does not convert; the system's last error then says
  // why, and Get is an empty text.
  bool IsValid() const { return valid_; }
  // Null when the text given was null.
  const wchar_t* Get() const { return null_ ? nullptr : buffer_; }
  wchar_t* Writable() { return buffer_; }

 private:
  wchar_t buffer_[kWideTextSize];
  bool valid_ = false;
  bool null_ = false;
};

// Bytes that the UTF-8 form of the 0-terminated text takes, its terminator
// included.
int Utf8Size(const wchar_t* text);

// Writes the UTF-8 form of the 0-terminated text into out (size bytes) and
// returns its length without the terminator; -1 when it does not fit, and
// then out is unchanged.
int ToUtf8(const wchar_t* text, char* out, int size);

// As ToUtf8, but a text that does not fit is cut at the last whole
// character that does, as the system cuts texts it copies into a buffer too
// small for them. size must be at least 1.
int ToUtf8Cut(const wchar_t* text, char* out, int size);

}  // namespace platform::windows
