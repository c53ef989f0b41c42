/*
 * Opens a UTF-8 path for binary reading; a path that does not convert gives null unopened.
 */
#include <cstdio>

#include "platform/platform.h"
#include "platform/windows/text_windows.h"

namespace platform {

std::FILE* OpenFileForReading(const char* path) {
  const windows::WideText wide(path, windows::WideText::Kind::FilePath);
  return wide.IsValid() ? ::_wfopen(wide.Get(), L"rb") : nullptr;
}

}  // namespace platform
