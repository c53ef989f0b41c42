#include "config/config_reader.h"

#include <new>

#include "config/config_constants.h"

namespace tavo {

ConfigReader ConfigInput;

namespace {

constexpr int kLineFeed = 0x0A;
constexpr int kQuote = '"';
constexpr int kCommentStart = '#';

// Room reserved for every new token, so that a lack of memory shows before
// any character is consumed.
constexpr std::size_t kTokenReserve = 64;

constexpr int FoldCase(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

int ReadConfigChar() {
  const int byte = std::fgetc(ConfigInput.file);
  if (byte == EOF) return kConfigEnd;  // a read error ends the input too
  int c = byte;
  if (ConfigInput.atFirstByte && !IsConfigPrintable(c)) {
    ConfigInput.scrambled = true;
    ConfigInput.key = static_cast<std::uint8_t>(c ^ kConfigMask);
  }
  if (ConfigInput.scrambled) {
    c ^= ConfigInput.key;
    ConfigInput.key = static_cast<std::uint8_t>(ConfigInput.key + kConfigStep);
  }
  ConfigInput.atFirstByte = false;
  return c;
}

const char* ReadConfigToken(std::string& text, bool& quoted, bool& found) {
  quoted = false;
  found = false;
  // A buffer of its own for every token, as a fresh string would have.
  std::string().swap(text);
  text.reserve(kTokenReserve);
  bool inComment = false;
  for (;;) {
    const int c = ReadConfigChar();
    if (inComment) {
      if (c == kLineFeed || c == kConfigEnd) inComment = false;
      // The line feed that ends a comment goes with it: it separates nothing.
      if (c != kConfigEnd) continue;
    }
    if (c == kConfigEnd) {
      if (quoted) return kUnterminatedStringMessage;
      return nullptr;
    }
    if (c == kCommentStart) {
      // Also inside a token or a quoted string: what was gathered stays.
      inComment = true;
      continue;
    }
    if (IsConfigSpace(c)) {
      if (!found) continue;
      if (!quoted) return nullptr;
      text.push_back(static_cast<char>(c));
      continue;
    }
    if (c == kQuote) {
      if (found && quoted) return nullptr;
      quoted = true;  // may also switch the rest of an unquoted token
      found = true;
      continue;
    }
    text.push_back(static_cast<char>(c));
    found = true;
  }
}

#if __cpp_exceptions
std::optional<std::string> NextConfigToken(bool& quoted) {
  std::string text;
  bool found = false;
  const char* failure;
  try {
    failure = ReadConfigToken(text, quoted, found);
  } catch (const std::bad_alloc&) {
    throw kNoMemoryMessage;
  }
  if (failure != nullptr) throw failure;
  if (!found) return std::nullopt;
  return text;
}
#endif

int CompareKeyword(std::string_view token, const char* keyword) {
  for (std::size_t i = 0;; ++i) {
    const int t = i < token.size() ? FoldCase(static_cast<unsigned char>(token[i])) : 0;
    const int k = FoldCase(static_cast<unsigned char>(keyword[i]));
    const auto st = static_cast<std::int8_t>(t);
    const auto sk = static_cast<std::int8_t>(k);
    if (st != sk) return st < sk ? -1 : 1;
    if (st == 0) return 0;
  }
}

}  // namespace tavo
