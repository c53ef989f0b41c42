// Texts of Windows code pages and the case rule of Windows file names, for
// the packer and its tool: the host build converts with the C library, the
// Windows build with the system's own conversion calls, so both store and
// refuse the same names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// True when texts can be converted to and from the Windows code page
// (1250, 1251, 1252, 1253, 932, ...) with no character replaced unseen.
bool IsKnownCodePage(unsigned codePage);

// A UTF-8 text in the code page; nullopt when the code page cannot express
// every character of it, or it is not UTF-8.
std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codePage);

// A text of the code page in UTF-8; nullopt when it is no text of it.
std::optional<std::string> FromCodePage(std::string_view text, unsigned codePage);

// The simple upper-case form of one character, one character for one, as
// Windows compares file names; characters without one stand for themselves.
char32_t UpperCase(char32_t c);

}  // namespace platform
