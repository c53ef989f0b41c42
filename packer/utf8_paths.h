// Paths as the packer and its tool hold them: UTF-8 texts on every system.
// The system's own narrow form is not used: on Windows it is the ANSI code
// page, which loses every letter beyond it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavo::packer {

// Throws std::filesystem::filesystem_error for a name that is no Unicode
// text (possible on Windows only).
inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace tavo::packer
