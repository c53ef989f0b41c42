/*
 * Checks how configuration text is read, plain or scrambled, from single characters up to tokens
 * and keywords. The fixture writes bytes to a new file and points the process-wide ConfigInput at
 * it; ReadConfigChar and NextConfigToken then work on that shared state. Because the first byte
 * decides how the whole file is read, the flags and the key must be reset along with the file
 * before each new input. Keyword comparison and the in-memory scramble functions need no file and
 * are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/config_scramble.h"
#include "test_support.h"

namespace {

using tavo_test::Bytes;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

constexpr bool Printable(int c) { return c >= 0x20 && c <= 0x7E; }

// Points the process's reader at a fresh file holding the given bytes, with
// the state of a reader that has delivered nothing yet.
class ConfigReaderTest : public ::testing::Test {
 protected:
  tavo_test::TempFolder temp_;
  // Gives each Open within a test its own name, Setup0.cfg, Setup1.cfg and so on.
  int files_ = 0;

  void Open(const Bytes& stored) {
    Close();
    const std::filesystem::path path = temp_.path() / ("Setup" + std::to_string(files_++) + ".cfg");
    tavo_test::WriteFileBytes(path, stored);
    tavo::ConfigInput.file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(tavo::ConfigInput.file, nullptr);
    tavo::ConfigInput.atFirstByte = true;
    tavo::ConfigInput.scrambled = false;
    tavo::ConfigInput.key = 0;
  }

  // Clearing the pointer lets Open, TearDown and a test's next Open call this in turn without
  // closing a file twice.
  void Close() {
    if (tavo::ConfigInput.file != nullptr) std::fclose(tavo::ConfigInput.file);
    tavo::ConfigInput.file = nullptr;
  }

  void TearDown() override { Close(); }

  std::vector<int> ReadAll() {
    // Characters are kept as int, since the end value has to stay distinct from each byte value,
    // 0xFF included.
    std::vector<int> chars;
    for (int c; (c = tavo::ReadConfigChar()) != tavo::kConfigEnd;) chars.push_back(c);
    return chars;
  }
};

TEST_F(ConfigReaderTest, FirstByteDecidesBetweenPlainAndScrambled) {
  for (int first = 0; first < 256; ++first) {
    SCOPED_TRACE(first);
    const Bytes stored = {static_cast<std::uint8_t>(first), 0x41, 0x09, 0xC3, 0x00, 0x7F};
    Open(stored);
    const std::vector<int> chars = ReadAll();
    std::vector<int> expected;
    if (Printable(first)) {
      // Plain text: every byte as it stands, later non-printable ones too.
      expected.assign(stored.begin(), stored.end());
      EXPECT_FALSE(tavo::ConfigInput.scrambled);
    } else {
      // This key turns the first byte into 0x20, and it grows by 0x4D modulo 256 after each byte.
      // First byte 0x80 gives key 0xA0; the next key is 0xED, so 0x41 is read as 0xAC.
      std::uint8_t key = static_cast<std::uint8_t>(first ^ 0x20);
      for (const std::uint8_t byte : stored) {
        expected.push_back(byte ^ key);
        key = static_cast<std::uint8_t>(key + 0x4D);
      }
      EXPECT_TRUE(tavo::ConfigInput.scrambled);
      EXPECT_EQ(chars.front(), 0x20);  // always the mask, white space
    }
    EXPECT_EQ(chars, expected);
    EXPECT_FALSE(tavo::ConfigInput.atFirstByte);
  }
}

TEST_F(ConfigReaderTest, KnownScrambledBytes) {
  // Initial key 0x80, then 0xCD and 0x1A: a space, then "hi".
  Open({0xA0, 0xA5, 0x73});
  EXPECT_EQ(ReadAll(), (std::vector<int>{0x20, 'h', 'i'}));
  EXPECT_EQ(tavo::ScrambleConfigText({'h', 'i'}), (Bytes{0xA0, 0xA5, 0x73}));
}

TEST_F(ConfigReaderTest, EndOfFileChangesNoState) {
  Open({});
  EXPECT_EQ(tavo::ReadConfigChar(), tavo::kConfigEnd);
  EXPECT_EQ(tavo::ReadConfigChar(), tavo::kConfigEnd);
  // Reading at the end of an empty file must not use up the first-byte decision.
  EXPECT_TRUE(tavo::ConfigInput.atFirstByte);
  EXPECT_FALSE(tavo::ConfigInput.scrambled);
  EXPECT_EQ(tavo::ConfigInput.key, 0);

  Open(tavo::ScrambleConfigText({'a'}));
  EXPECT_EQ(ReadAll(), (std::vector<int>{0x20, 'a'}));
  // The key has already moved past the last byte; a further call at the end must not advance it
  // again.
  const std::uint8_t key = tavo::ConfigInput.key;
  EXPECT_EQ(tavo::ReadConfigChar(), tavo::kConfigEnd);
  EXPECT_EQ(tavo::ConfigInput.key, key);
  EXPECT_TRUE(tavo::ConfigInput.scrambled);
}

// The step 0x4D is odd, so the key takes all 256 values before it repeats. With the leading space,
// 1001 bytes go through more than three such cycles.
TEST_F(ConfigReaderTest, LongScrambledTextWrapsTheKey) {
  const Bytes plain = tavo_test::PatternBytes(1000, 9);
  Open(tavo::ScrambleConfigText(plain));
  std::vector<int> expected = {0x20};
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(ReadAll(), expected);
}

TEST_F(ConfigReaderTest, ByteOrderMarkMakesAFileScrambled) {
  // 0xEF is not printable, so it sets the key to 0xEF ^ 0x20 = 0xCF. Three steps later the key is
  // 0xB6, and 'V' is read as 0x56 ^ 0xB6 = 0xE0.
  Open(ToBytes("\xEF\xBB\xBFVERSION_LO"));
  const std::vector<int> chars = ReadAll();
  EXPECT_TRUE(tavo::ConfigInput.scrambled);
  EXPECT_EQ(chars.front(), 0x20);
  EXPECT_NE(chars[3], 'V');
}

struct Token {
  std::string text;
  bool quoted;
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& token, std::ostream* os) {
  *os << (token.quoted ? "quoted " : "") << testing::PrintToString(token.text);
}

struct TokenCase {
  const char* label;
  std::string text;
  std::vector<Token> tokens;
  bool unterminated = false;  // the call after the tokens fails
};

// The rules behind these cases: a comment runs through its newline and vanishes without ending the
// token, even inside quotes, where it can swallow a closing quote. An opening quote continues the
// current token, while a closing one ends it, so the next character starts a new token. A token
// counts as quoted if it had quotes anywhere.
const TokenCase kTokenCases[] = {
    {"empty file", "", {}},
    {"only white space", " \t\r\n\v\f ", {}},
    {"only a comment", "# nothing here", {}},
    {"every white-space byte separates", "a\tb\vc\fd\re\nf g", {{"a", 0}, {"b", 0}, {"c", 0},
                                                                 {"d", 0}, {"e", 0}, {"f", 0},
                                                                 {"g", 0}}},
    {"comment inside a token joins its halves", "ab#x\ncd ", {{"abcd", false}}},
    {"comment swallows the carriage return", "ab#x\r\ncd", {{"abcd", false}}},
    {"comment inside a quoted token", "\"my#name\"\nrest\" next", {{"myrest", true}, {"next", 0}}},
    {"comment leaves a quoted token open", "\"my#name\"\nmore", {}, true},
    {"two quotes are an empty quoted token", "\"\"", {{"", true}}},
    {"quote in the middle of a token", "abc\"d e\"f", {{"abcd e", true}, {"f", false}}},
    {"quote at the end of a token", "a\"\" b", {{"a", true}, {"b", false}}},
    {"closing quote ends the token", "\"a\"b\"c\"d", {{"a", true}, {"bc", true}, {"d", false}}},
    {"white space kept inside quotes", "\" \t\r\nx \" y", {{" \t\r\nx ", true}, {"y", false}}},
    {"token at the end of the file", "x last", {{"x", false}, {"last", false}}},
    {"hash inside a comment", "a # one # two\nb", {{"a", false}, {"b", false}}},
    {"comment on the last line", "a #comment at end", {{"a", false}}},
    {"comment ends the token at the end of the file", "word#comment", {{"word", false}}},
    {"other bytes are token characters", std::string("x\x01\x80\xFF\0y z", 8),
     {{std::string("x\x01\x80\xFF\0y", 6), false}, {"z", false}}},
    {"quote opened at the end of a token", "abc\"", {}, true},
    {"quote never closed", "ok \"abc def", {{"ok", false}}, true},
};

TEST_F(ConfigReaderTest, Tokens) {
  for (const TokenCase& test : kTokenCases) {
    // A scrambled file delivers one extra space first. That is white space between tokens, so both
    // forms must give the same list.
    for (const bool scrambled : {false, true}) {
      SCOPED_TRACE(std::string(test.label) + (scrambled ? " (scrambled)" : " (plain)"));
      const Bytes plain = ToBytes(test.text);
      Open(scrambled ? tavo::ScrambleConfigText(plain) : plain);
      std::vector<Token> tokens;
      bool failed = false;
      try {
        for (;;) {
          bool quoted = true;  // must be cleared by every call
          const std::optional<std::string> token = tavo::NextConfigToken(quoted);
          if (!token) {
            EXPECT_FALSE(quoted);
            // And again: the end stays the end.
            EXPECT_FALSE(tavo::NextConfigToken(quoted).has_value());
            break;
          }
          tokens.push_back({*token, quoted});
        }
      } catch (const char* message) {
        // Tokens read before the failure stay in the list and are still compared below.
        failed = true;
        EXPECT_STREQ(message, "unterminated string");
      }
      EXPECT_EQ(tokens, test.tokens);
      EXPECT_EQ(failed, test.unterminated);
    }
  }
}

TEST(CompareKeywordTest, FoldsOnlyLettersAndComparesSignedBytes) {
  struct Case {
    std::string token;
    const char* keyword;
    int expected;
  };
  // Letters fold to lower case and the first differing byte decides, giving exactly -1, 0 or 1.
  // Digits have no numeric meaning: WIN95 is above WIN2000 because '9' is above '2'. As signed
  // bytes, 0xC4 is -60 and 0xE4 is -28, so both lie below 'a' and 0xE4 is the larger.
  const Case cases[] = {
      {"DELETE", "DELETE", 0},
      {"delete", "DELETE", 0},
      {"DeLeTe", "delete", 0},  // the keyword side folds too
      {"only_if_exists", "ONLY_IF_EXISTS", 0},
      {"DELETEX", "DELETE", 1},
      {"DELET", "DELETE", -1},
      {"", "DELETE", -1},
      {"", "", 0},
      {"WIN95", "WIN2000", 1},
      {"WIN2000", "WIN95", -1},
      {"_", "A", -1},             // 'a' after folding, above '_'
      {"[", "a", -1},             // '[' is not a letter and does not fold
      {"\xC4", "a", -1},          // bytes from 0x80 are negative
      {"a", "\xC4", 1},
      {"\xE4", "\xC4", 1},        // and never fold
      {std::string("DELETE\0X", 8), "DELETE", 0},  // a 0 byte ends the text
      {std::string("DEL\0", 4), "DELETE", -1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.token) + " vs " + test.keyword);
    EXPECT_EQ(tavo::CompareKeyword(test.token, test.keyword), test.expected);
  }
}

TEST(ConfigScrambleTest, RoundTripsAnyBytes) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 500; ++round) {
    Bytes plain(random() % 300);
    for (auto& byte : plain) byte = static_cast<std::uint8_t>(random());
    // Every third non-empty text starts with a byte from 0x80 up, which taken as a file's first
    // byte would itself mean scrambled.
    if (round % 3 == 0 && !plain.empty()) plain[0] = static_cast<std::uint8_t>(0x80 + round % 128);
    const Bytes stored = tavo::ScrambleConfigText(plain);
    ASSERT_EQ(stored.size(), plain.size() + 1);
    // A printable first byte would make the reader take the scrambled text as plain.
    EXPECT_FALSE(Printable(stored[0]));
    EXPECT_EQ(tavo::UnscrambleConfigText(stored), plain) << "round " << round;
  }
  // Even empty text gets the leading byte, and unscrambling has to remove it again.
  EXPECT_EQ(tavo::ScrambleConfigText({}).size(), 1u);
  EXPECT_EQ(tavo::UnscrambleConfigText(tavo::ScrambleConfigText({})), Bytes{});
}

TEST(ConfigScrambleTest, PlainTextIsLeftAlone) {
  // A printable first byte or empty input means plain text, so nothing is removed: the leading
  // space stays, and so do later bytes such as 0x80.
  for (const std::string text : {"", "VERSION_LO 05000000\n", " leading space", "~\x80\x01"}) {
    EXPECT_EQ(tavo::UnscrambleConfigText(ToBytes(text)), ToBytes(text));
  }
}

}  // namespace
