/*
 * Prints a parsed setup configuration as readable text and converts configuration files between
 * their plain and scrambled forms. The check first rules out paths that are not regular files,
 * then hands the path to the installer's own parser and prints the record it filled. Both
 * conversions share one helper that reads, converts and writes, and turns failures into a message
 * and status 1. The check instead lets its ToolError reach the caller.
 */
#include "config_commands.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/config_scramble.h"
#include "config/setup_config_parser.h"
#include "packer/utf8_paths.h"
#include "tool_support.h"

namespace tavopack {

namespace {

std::string VersionText(tavo::PackedVersion version) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u (0x%08" PRIX32 ")", version >> 24,
                (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF, version);
  return text;
}

// A text from the file, quoted, with bytes outside the printable range and
// the quote and backslash escaped so that the terminal shows every byte.
std::string QuotedText(const std::optional<std::string>& text) {
  // An absent text is shown without quotes, which keeps it apart from an empty one, shown as "".
  if (!text) return "(none)";
  std::string out = "\"";
  for (const char ch : *text) {
    // Without the cast, a byte such as 0xE9 could be negative where char is signed and would print
    // as \xFFFFFFE9 instead of \xE9.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (tavo::IsConfigPrintable(c)) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out + '"';
}

std::string FlagWords(std::uint32_t flags) {
  std::string words;
  for (const tavo::FlagWord& flag : tavo::kFileFlagWords) {
    if ((flags & flag.bit) == 0) continue;
    if (!words.empty()) words += ' ';
    words += flag.word;
    // Clearing each named bit leaves only the bits without a word for the check after the loop.
    flags &= ~flag.bit;
  }
  if (flags != 0) {  // no word sets these; the parser never produces them
    char rest[24];
    std::snprintf(rest, sizeof rest, "0x%" PRIX32, flags);
    if (!words.empty()) words += ' ';
    words += rest;
  }
  return words.empty() ? "-" : words;
}

// The strings made inside the printf calls live until the end of their statement, so the pointers
// from c_str() stay valid for the call. The rule count tests for an empty list first, because
// size() - 1 would wrap around there; three entries print as two rules.
void PrintRecord(const tavo::SetupConfig& config) {
  std::printf("options        0x%08" PRIX32 "%s\n", config.options,
              (config.options & tavo::kUpdateOptionBit) != 0
                  ? (std::string(" (") + tavo::kUpdateKeyword + ")").c_str()
                  : "");
  std::printf("versionLo      %s\n", VersionText(config.versionLo).c_str());
  std::printf("versionHi      %s\n", VersionText(config.versionHi).c_str());
  std::printf("productName    %s\n", QuotedText(config.productName).c_str());
  std::printf("productTitle   %s\n", QuotedText(config.productTitle).c_str());
  std::printf("checkLanguage  %" PRIu32 "\n", config.checkLanguage);
  std::printf("noReboot       %" PRIu32 "\n", config.noReboot);
  std::printf("mp3Install     %" PRIu32 "\n", config.mp3Install);

  // The last entry only closes the list.
  const std::size_t count = config.rules.empty() ? 0 : config.rules.size() - 1;
  std::printf("rules          %zu\n", count);
  for (std::size_t i = 0; i < count; ++i) {
    const tavo::FileRule& rule = config.rules[i];
    std::printf("  0x%08" PRIX32 "  %-40s %s\n", rule.flags, FlagWords(rule.flags).c_str(),
                QuotedText(rule.name).c_str());
  }
}

int Convert(const std::string& in, const std::string& out,
            std::vector<std::uint8_t> (*convert)(const std::vector<std::uint8_t>&)) {
  try {
    // The whole result is in memory before the output is written, so a failed read or conversion
    // leaves an existing output file untouched.
    const std::vector<std::uint8_t> result = convert(ReadFileBytes(in));
    WriteFileBytes(out, result.data(), result.size());
    return 0;
  } catch (const ToolError& error) {
    std::fprintf(stderr, "tavopack: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tavopack: out of memory\n");
  }
  return 1;
}

}  // namespace

int RunConfigCheck(const std::string& path) {
  // The reader would take a folder for an empty file on some systems; a
  // missing file is left to it, which has the installer's text for that.
  std::error_code error;
  const auto status = std::filesystem::status(tavo::packer::PathFromUtf8(path), error);
  // The type is tested before the error because status() may set an error for a missing file too,
  // and that case must go on to the parser.
  if (status.type() != std::filesystem::file_type::not_found) {
    if (error) throw ToolError("cannot open " + path + ": " + error.message());
    if (!std::filesystem::is_regular_file(status)) throw ToolError("cannot read " + path + ": not a regular file");
  }
  tavo::SetupConfig config;
  if (!tavo::ParseSetupConfig(config, path.c_str())) {
    std::fputc('\n', stderr);  // the parser writes its text without a line end
    return 1;
  }
  PrintRecord(config);
  return 0;
}

int RunConfigScramble(const std::string& in, const std::string& out) {
  return Convert(in, out, tavo::ScrambleConfigText);
}

int RunConfigUnscramble(const std::string& in, const std::string& out) {
  return Convert(in, out, tavo::UnscrambleConfigText);
}

}  // namespace tavopack
