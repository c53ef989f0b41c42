/*
 * Converts names to and from a code page, and derives comparison keys and printable forms from
 * them. The conversions and the upper-case mapping are passed on to the platform layer. CaseKey
 * and Printable both walk the name with NextUtf8Character and carry on past malformed bytes.
 */
#include "packer/windows_names.h"

#include <cstdio>

#include "packer/utf16_text.h"
#include "platform/code_pages.h"

namespace tavo::packer {
bool IsKnownCodePage(unsigned codePage) { return platform::IsKnownCodePage(codePage); }

std::optional<std::string> EncodeName(std::string_view utf8, unsigned codePage) {
  return platform::ToCodePage(utf8, codePage);
}

std::optional<std::string> DecodeName(std::string_view text, unsigned codePage) {
  return platform::FromCodePage(text, codePage);
}

std::u32string CaseKey(std::string_view utf8) {
  std::u32string key;
  key.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    // A malformed byte maps above U+10FFFF, the last code point: 0xFF becomes 0x1100FF.
    const std::optional<char32_t> c = NextUtf8Character(utf8, pos);
    // A stray byte keeps a value of its own, apart from every character.
    key.push_back(c ? platform::UpperCase(*c) : 0x110000 + static_cast<unsigned char>(utf8[start]));
  }
  return key;
}

std::string Printable(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = NextUtf8Character(name, pos);
    // Control characters are escaped even when well formed: U+0085 comes out as \xC2\x85.
    if (c && *c >= 0x20 && *c != 0x7F && !(*c >= 0x80 && *c < 0xA0)) {
      out.append(name.substr(start, pos - start));
    } else {
      for (std::size_t i = start; i < pos; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[i]));
        out += hex;
      }
    }
  }
  return out;
}

}  // namespace tavo::packer
