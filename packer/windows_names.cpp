#include "packer/windows_names.h"

#include <cstdio>

#include "platform/code_pages.h"

namespace tavo::packer {
namespace {

// One UTF-8 character from text at pos: its code point, or nullopt for a
// byte that does not start a well-formed character (pos then moves by one).
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    pos += 1;
    return std::nullopt;
  }
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      pos += 1;
      return std::nullopt;
    }
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    pos += 1;
    return std::nullopt;
  }
  pos += length;
  return value;
}

}  // namespace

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
    const std::optional<char32_t> c = NextCharacter(utf8, pos);
    // A stray byte keeps a value of its own, apart from every character.
    key.push_back(c ? platform::UpperCase(*c) : 0x110000 + static_cast<unsigned char>(utf8[start]));
  }
  return key;
}

std::string Printable(std::string_view name) {
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = NextCharacter(name, pos);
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
