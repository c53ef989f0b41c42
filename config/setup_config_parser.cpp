#include "config/setup_config_parser.h"

#include "platform/platform.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/config_reader.h"

namespace tavo {

namespace {

constexpr const char* kOpenFailedMessage = "open config file";
constexpr const char* kFlagsWithoutNameMessage = "file flags without filename";
constexpr const char* kQuotedKeywordMessage =
    "A keyword was quoted as if it was a filename.\n"
    "Sorry, no file can have the name of a keyword.";
constexpr const char* kUnquotedNameMessage =
    "A string was not quoted: might be a misspelled keyword.";

enum class Action { Update, CheckLanguage, NoReboot, Mp3Install, VersionLo, VersionHi,
                    ProductName, ProductTitle };

struct Keyword {
  const char* word;
  Action action;
  const char* missingArgument;  // null for a keyword without argument
};

constexpr Keyword kKeywords[] = {
    {kUpdateKeyword, Action::Update, nullptr},
    {"CHECK_LANGUAGE", Action::CheckLanguage, nullptr},
    {"NO_REBOOT", Action::NoReboot, nullptr},
    {"MP3_INSTALL", Action::Mp3Install, nullptr},
    {"VERSION_LO", Action::VersionLo, "no argument for VERSION_LO"},
    {"VERSION_HI", Action::VersionHi, "no argument for VERSION_HI"},
    {"PRODUCT_NAME", Action::ProductName, "no argument for PRODUCT_NAME"},
    {"PRODUCT_TITLE", Action::ProductTitle, "no argument for PRODUCT_TITLE"},
};

int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads text the way the "%lx" scan conversion does with a 32-bit long:
// leading white space, an optional sign, an optional 0x or 0X, then hex
// digits up to the first other character, wrapping modulo 2^32. Without a
// digit the value is left as it was.
void ReadHexBound(const std::string& text, PackedVersion& value) {
  std::size_t i = 0;
  while (i < text.size() && IsConfigSpace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool anyDigit = false;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    anyDigit = true;  // "0x" with no digit after it still reads as 0
    i += 2;
  }
  std::uint32_t result = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) break;
    result = (result << 4) | static_cast<std::uint32_t>(digit);
    anyDigit = true;
  }
  if (!anyDigit) return;
  value = negative ? 0u - result : result;
}

void ApplyDefaults(SetupConfig& config) {
  const SetupConfig defaults;
  config.versionLo = defaults.versionLo;
  config.versionHi = defaults.versionHi;
  config.productName.reset();
  config.options = defaults.options;
  config.checkLanguage = defaults.checkLanguage;
  config.productTitle.reset();
  config.noReboot = defaults.noReboot;
  config.mp3Install = defaults.mp3Install;
}

const Keyword* FindKeyword(const std::string& token) {
  for (const Keyword& keyword : kKeywords) {
    if (CompareKeyword(token, keyword.word) == 0) return &keyword;
  }
  return nullptr;
}

const FlagWord* FindFlagWord(const std::string& token) {
  for (const FlagWord& flag : kFileFlagWords) {
    if (CompareKeyword(token, flag.word) == 0) return &flag;
  }
  return nullptr;
}

// The items of the open file, until its end; returns null, or a failure's
// text.
const char* ParseItems(SetupConfig& config, std::vector<FileRule>& rules) {
  std::uint32_t pendingFlags = 0;
  std::string token;
  std::string argument;
  for (;;) {
    bool lastQuoted = false;
    bool flagWordSeen = false;
    bool quotedTextExpected = false;
    bool found = false;
    if (const char* failure = ReadConfigToken(token, lastQuoted, found)) return failure;

    if (found) {
      if (const Keyword* keyword = FindKeyword(token)) {
        if (keyword->missingArgument != nullptr) {
          bool present = false;
          if (const char* failure = ReadConfigToken(argument, lastQuoted, present)) return failure;
          if (!present) return keyword->missingArgument;
        }
        switch (keyword->action) {
          case Action::Update: config.options |= kUpdateOptionBit; break;
          case Action::CheckLanguage: config.checkLanguage = 1; break;
          case Action::NoReboot: config.noReboot = 1; break;
          case Action::Mp3Install: config.mp3Install = 1; break;
          case Action::VersionLo: ReadHexBound(argument, config.versionLo); break;
          case Action::VersionHi: ReadHexBound(argument, config.versionHi); break;
          case Action::ProductName:
            config.productName = std::move(argument);
            quotedTextExpected = true;
            break;
          case Action::ProductTitle:
            config.productTitle = std::move(argument);
            quotedTextExpected = true;
            break;
        }
      } else if (const FlagWord* flag = FindFlagWord(token)) {
        pendingFlags |= flag->bit;
        flagWordSeen = true;
      } else {
        rules.push_back(FileRule{pendingFlags, std::move(token)});
        pendingFlags = 0;
        quotedTextExpected = true;
      }
    }

    if (!flagWordSeen && pendingFlags != 0) return kFlagsWithoutNameMessage;
    if (lastQuoted && !quotedTextExpected) return kQuotedKeywordMessage;
    if (!lastQuoted && quotedTextExpected) return kUnquotedNameMessage;
    if (!found) return nullptr;
  }
}

// Reads the file at path into config; returns null, or a failure's text.
const char* ParseFile(SetupConfig& config, const char* path) {
  ConfigInput.file = platform::OpenFileForReading(path);
  if (ConfigInput.file == nullptr) return kOpenFailedMessage;
  // Every file starts undecided between plain and scrambled text; without
  // this a second parse in one process would inherit the previous file's
  // decision and key and misread its bytes.
  ConfigInput.atFirstByte = true;
  ConfigInput.scrambled = false;
  ConfigInput.key = 0;

  std::vector<FileRule> rules;
  if (const char* failure = ParseItems(config, rules)) return failure;
  rules.push_back(FileRule{});  // the closing entry, without a name
  config.rules = std::move(rules);
  return nullptr;
}

}  // namespace

bool ParseSetupConfig(SetupConfig& config, const char* path) {
  ApplyDefaults(config);
  const char* failure = nullptr;
#if __cpp_exceptions
  try {
    failure = ParseFile(config, path);
  } catch (const std::bad_alloc&) {
    failure = kNoMemoryMessage;  // a token, a rule or the rules array
  }
#else
  failure = ParseFile(config, path);
#endif
  if (failure != nullptr) std::fputs(failure, stderr);
  if (ConfigInput.file != nullptr) {
    std::fclose(ConfigInput.file);
    ConfigInput.file = nullptr;
  }
  return failure == nullptr;
}

}  // namespace tavo
