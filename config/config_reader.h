// The lexical layer of "Setup.cfg": bytes to characters (plain or scrambled
// text), characters to tokens, and keyword comparison without regard to the
// case of A-Z. Character classes are those of the C locale whatever the
// user's locale is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

// Failures of the tokenizer: returned by ReadConfigToken, thrown as these
// texts (type const char*) by NextConfigToken.
inline constexpr const char* kUnterminatedStringMessage = "unterminated string";
inline constexpr const char* kNoMemoryMessage = "mem";

inline constexpr int kConfigEnd = -1;  // ReadConfigChar at the end of the file

struct ConfigReader {
  std::FILE* file = nullptr;  // opened "rb" by ParseSetupConfig
  bool atFirstByte = true;    // no character delivered yet
  bool scrambled = false;     // the first byte was not printable
  std::uint8_t key = 0;       // running descrambling key
};

// The process's one configuration reader.
extern ConfigReader ConfigInput;

// C-locale classes.
constexpr bool IsConfigPrintable(int c) { return c >= 0x20 && c <= 0x7E; }
constexpr bool IsConfigSpace(int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// The next character (0..255), descrambled when the file is scrambled, or
// kConfigEnd at the end of the file or on a read error.
int ReadConfigChar();

// The next token's text into text, with found false at the end of the file.
// quoted is false at the start of every call and then tells whether a double
// quote occurred in the token. Returns null, or kUnterminatedStringMessage.
// Without memory for the text: std::bad_alloc where exceptions are on, the
// end of the process where they are off (the Windows stub).
const char* ReadConfigToken(std::string& text, bool& quoted, bool& found);

#if __cpp_exceptions
// ReadConfigToken as a value, or nothing at the end of the file. Throws
// kUnterminatedStringMessage or kNoMemoryMessage.
std::optional<std::string> NextConfigToken(bool& quoted);
#endif

// 0 when token equals keyword apart from the case of A-Z, else -1 or 1 by
// the first differing folded character as a signed 8-bit value; the end of a
// text (or a 0 byte in it) counts as 0.
int CompareKeyword(std::string_view token, const char* keyword);

}  // namespace tavo
