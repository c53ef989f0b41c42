// File names as Windows will see them: texts of a Windows code page, and
// names that Windows takes for one another because it ignores case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavo::packer {

// The code page entry names are stored in unless another is asked for:
// Windows' ANSI code page of the installers' English and German users.
inline constexpr unsigned kDefaultCodePage = 1252;

// True when names can be converted to and from the Windows code page
// (1250, 1251, 1252, 1253, 932, ...).
bool IsKnownCodePage(unsigned codePage);

// A UTF-8 name in the code page; nullopt when the code page cannot express
// every character of it (or it is not UTF-8).
std::optional<std::string> EncodeName(std::string_view utf8, unsigned codePage);
// A name of the code page in UTF-8; nullopt when it is no text of it.
std::optional<std::string> DecodeName(std::string_view text, unsigned codePage);

// A key under which names that Windows takes for the same file are equal:
// every character of the UTF-8 name in upper case, one character for one,
// as Windows compares names (ASCII, the Latin-1 letters and the other
// letters of the code pages with a simple upper case form). Bytes that are
// not UTF-8 stand for themselves.
std::u32string CaseKey(std::string_view utf8);

// The UTF-8 name with every byte that is not printable UTF-8 written as \xNN,
// for messages.
std::string Printable(std::string_view name);

}  // namespace tavo::packer
