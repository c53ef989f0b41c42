// Code pages over the C library's converter (iconv, which knows them as
// "CP<number>") and upper case from its UTF-8 locale.
#include "platform/code_pages.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

namespace platform {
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

}  // namespace

bool IsKnownCodePage(unsigned codePage) {
  const iconv_t handle = iconv_open("UTF-8", CodePageName(codePage).c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(handle);
  return true;
}

std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codePage) {
  return Convert(utf8, "UTF-8", CodePageName(codePage));
}

std::optional<std::string> FromCodePage(std::string_view text, unsigned codePage) {
  return Convert(text, CodePageName(codePage), "UTF-8");
}

// The C library's simple upper-case mapping of the UTF-8 locale, which every
// current system has; without it, ASCII and Latin-1 as a floor.
char32_t UpperCase(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  return c;
}

}  // namespace platform
