#include "packer/windows_names.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace tavo::packer {
namespace {

// Converts with the C library's converter; nullopt when any character has no
// form in the target.
std::optional<std::string> Convert(std::string_view text, const std::string& from,
                                   const std::string& to) {
  const iconv_t handle = iconv_open(to.c_str(), from.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // No text of these code pages grows beyond four bytes per input byte.
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* target = out.data();
  std::size_t targetLeft = out.size();
  const bool ok = iconv(handle, &in, &inLeft, &target, &targetLeft) != static_cast<std::size_t>(-1) &&
                  iconv(handle, nullptr, nullptr, &target, &targetLeft) != static_cast<std::size_t>(-1) &&
                  inLeft == 0;
  iconv_close(handle);
  if (!ok) return std::nullopt;
  out.resize(out.size() - targetLeft);
  return out;
}

std::string CodePageName(unsigned codePage) { return "CP" + std::to_string(codePage); }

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

// The C library's simple upper-case mapping of the UTF-8 locale, which every
// current system has; without it, ASCII and Latin-1 as a floor.
char32_t Upper(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return c;
}

}  // namespace

bool IsKnownCodePage(unsigned codePage) {
  const iconv_t handle = iconv_open("UTF-8", CodePageName(codePage).c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(handle);
  return true;
}

std::optional<std::string> EncodeName(std::string_view utf8, unsigned codePage) {
  return Convert(utf8, "UTF-8", CodePageName(codePage));
}

std::optional<std::string> DecodeName(std::string_view text, unsigned codePage) {
  return Convert(text, CodePageName(codePage), "UTF-8");
}

std::u32string CaseKey(std::string_view utf8) {
  std::u32string key;
  key.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t start = pos;
    const std::optional<char32_t> c = NextCharacter(utf8, pos);
    // A stray byte keeps a value of its own, apart from every character.
    key.push_back(c ? Upper(*c) : 0x110000 + static_cast<unsigned char>(utf8[start]));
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
