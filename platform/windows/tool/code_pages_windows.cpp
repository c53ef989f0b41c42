// Code pages over the system's own conversion calls, strict both ways: a
// character the code page lacks is refused, never replaced by a look-alike
// or the default character, and bytes that are no text of it are refused.
#include <string>

#include "platform/code_pages.h"
#include "platform/windows/win32_api.h"

namespace platform {
namespace {

std::optional<std::wstring> Widen(std::string_view text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), needed) != needed)
    return std::nullopt;
  return wide;
}

// UTF-8 takes no flags and reports no default character; every other code
// page must say when one was put in.
std::optional<std::string> Narrow(const std::wstring& wide, unsigned codePage) {
  if (wide.empty()) return std::string();
  if (wide.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const int size = static_cast<int>(wide.size());
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* defaultFlag = utf8 ? nullptr : &usedDefault;
  const int needed =
      ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, defaultFlag);
  if (needed <= 0 || usedDefault) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  if (::WideCharToMultiByte(codePage, flags, wide.data(), size, out.data(), needed, nullptr, defaultFlag) !=
          needed ||
      usedDefault)
    return std::nullopt;
  return out;
}

}  // namespace

bool IsKnownCodePage(unsigned codePage) {
  // 0 to 3 stand for whatever the system's current code pages are; code
  // pages that take no flags (UTF-8 among them) cannot refuse a character.
  if (codePage <= 3 || codePage == CP_UTF8 || ::IsValidCodePage(codePage) == FALSE) return false;
  return Widen("A", codePage) && Narrow(L"A", codePage);
}

std::optional<std::string> ToCodePage(std::string_view utf8, unsigned codePage) {
  const std::optional<std::wstring> wide = Widen(utf8, CP_UTF8);
  if (!wide) return std::nullopt;
  return Narrow(*wide, codePage);
}

std::optional<std::string> FromCodePage(std::string_view text, unsigned codePage) {
  const std::optional<std::wstring> wide = Widen(text, codePage);
  if (!wide) return std::nullopt;
  return Narrow(*wide, CP_UTF8);
}

char32_t UpperCase(char32_t c) {
  if (c < 0x80) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
  // The system's table covers the 16-bit range, as file names compare.
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  const wchar_t in = static_cast<wchar_t>(c);
  wchar_t out = in;
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
    return c;
  return out;
}

}  // namespace platform
