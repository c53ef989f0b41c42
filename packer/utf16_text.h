// UTF-8 (the packer's texts) to and from UTF-16 (what Windows resources
// store).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavo::packer {

// One UTF-8 character from text at pos: its code point, or nullopt for a
// byte that does not start a well-formed character (an overlong form, a
// surrogate, a value above U+10FFFF, a cut or stray byte); pos then moves by
// one.
std::optional<char32_t> NextUtf8Character(std::string_view text, std::size_t& pos);

// Throws PackError for bytes that are no UTF-8 text.
std::u16string Utf16FromUtf8(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromUtf16(std::u16string_view utf16);

}  // namespace tavo::packer
