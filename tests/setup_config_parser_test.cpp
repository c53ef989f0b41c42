/*
 * Runs setup config texts through `ParseSetupConfig` and compares the result flag, the exact
 * stderr text and the filled record. A table of cases supplies each text, and the main test stores
 * it both plain and scrambled, then parses it into a record full of stale values, so that a field
 * the parse leaves alone shows up. The remaining tests cover reader state carried between files,
 * open file handles and failed allocations. They share two globals: the allocation counter behind
 * the replaced `operator new`, and `tavo::ConfigInput`, the reader's current file and decoding
 * state. A test that arms the counter or fills the reader by hand has to put it back before the
 * next parse.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/config_scramble.h"
#include "config/setup_config_parser.h"
#include "test_support.h"

// Allocation failures on demand: while armed, operator new succeeds for the
// given number of calls and then throws. Disarmed it is a plain malloc.
namespace {
// A negative value means no limit; zero or more is the number of allocations that may still
// succeed. It counts for the whole process, so test code must not allocate while it is armed.
std::atomic<long> allocationsLeft{-1};
}  // namespace

// Replaces the global allocator for the whole test program, which also covers the allocations of
// standard containers and strings.
void* operator new(std::size_t size) {
  // `fetch_sub` returns the old value. Armed with 2, two calls see 2 and 1 and succeed; the third
  // sees 0 and throws. That last step leaves -1, so the counter disarms itself: one arming gives
  // one failure, and error handling after it can allocate again.
  if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) <= 0) throw std::bad_alloc();
  // `malloc(0)` may return null without being out of memory, so an empty request asks for one byte
  // and null can be taken as failure.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a new-expression, the compiler would take the
// free for a mismatch.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
// The sized form has to go to `free` as well, because each block comes from `malloc` above.
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using tavo::FileRule;
using tavo::SetupConfig;
using tavo_test::Bytes;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The messages are compared with the whole of stderr, so an added newline or a second message also
// fails a case.
constexpr const char kQuotedKeyword[] =
    "A keyword was quoted as if it was a filename.\nSorry, no file can have the name of a keyword.";
constexpr const char kNotQuoted[] = "A string was not quoted: might be a misspelled keyword.";
constexpr const char kFlagsWithoutName[] = "file flags without filename";

// Values no parse produces, to show which fields a parse sets.
SetupConfig StaleRecord() {
  // Each value differs from the default one, and the rule list has two entries, a named rule and a
  // closing entry. Tests of failed parses look for exactly these two rules afterwards.
  SetupConfig config;
  config.rules = {FileRule{0x4242, "stale"}, FileRule{}};
  config.versionLo = 0xDEAD;
  config.versionHi = 1;
  config.productName = "old name";
  config.options = 0x80;
  config.checkLanguage = 7;
  config.productTitle = "old title";
  config.noReboot = 7;
  config.mp3Install = 7;
  return config;
}

// Compares field by field, so that a mismatch names the field. Callers set a `SCOPED_TRACE` where
// they need to tell which case failed.
void ExpectRecord(const SetupConfig& actual, const SetupConfig& expected) {
  EXPECT_EQ(actual.versionLo, expected.versionLo);
  EXPECT_EQ(actual.versionHi, expected.versionHi);
  EXPECT_EQ(actual.productName, expected.productName);
  EXPECT_EQ(actual.options, expected.options);
  EXPECT_EQ(actual.checkLanguage, expected.checkLanguage);
  EXPECT_EQ(actual.productTitle, expected.productTitle);
  EXPECT_EQ(actual.noReboot, expected.noReboot);
  EXPECT_EQ(actual.mp3Install, expected.mp3Install);
  // A differing size leaves this function at once, which keeps the indexing below within both
  // vectors. The calling test goes on, since a fatal assertion returns just from the function it
  // stands in.
  ASSERT_EQ(actual.rules.size(), expected.rules.size());
  for (std::size_t i = 0; i < actual.rules.size(); ++i) {
    SCOPED_TRACE("rule " + std::to_string(i));
    EXPECT_EQ(actual.rules[i].name, expected.rules[i].name);
    // The closing entry's flags mean nothing.
    if (i + 1 < actual.rules.size()) {
      EXPECT_EQ(actual.rules[i].flags, expected.rules[i].flags);
    }
  }
}

// What one parse left behind. `config` is filled on failure too, because the tests check which
// fields were set before the parse stopped.
struct ParseOutcome {
  bool ok;
  std::string errors;  // everything written to stderr
  SetupConfig config;
};

// Gives each test its own temporary folder and file counter, and wraps the parse so that stderr
// capture and the allocation limit are set and cleared in one place.
class SetupConfigParserTest : public ::testing::Test {
 protected:
  tavo_test::TempFolder temp_;
  int files_ = 0;

  std::string WriteConfig(const Bytes& stored) {
    // The counter gives `Setup0.cfg`, `Setup1.cfg` and so on, so a test can hold the paths of
    // several files without one overwriting another.
    const std::filesystem::path path = temp_.path() / ("Setup" + std::to_string(files_++) + ".cfg");
    tavo_test::WriteFileBytes(path, stored);
    return path.string();
  }

  // Parses into a stale record; failAfter >= 0 lets only that many
  // allocations succeed during the parse.
  static ParseOutcome Parse(const std::string& path, long failAfter = -1) {
    // The stale record is built before the limit is armed; its strings and rules would otherwise
    // use up allocations meant for the parse.
    ParseOutcome outcome{false, {}, StaleRecord()};
    testing::internal::CaptureStderr();
    // Arming comes after the capture has started and disarming before the captured text is
    // fetched, since both of those steps may allocate. In between stands nothing but the parse, so
    // `failAfter` counts its allocations alone.
    allocationsLeft = failAfter;
    outcome.ok = tavo::ParseSetupConfig(outcome.config, path.c_str());
    allocationsLeft = -1;
    outcome.errors = testing::internal::GetCapturedStderr();
    return outcome;
  }

  // The scrambled form is made from the same bytes as the plain one, so both have to yield the
  // same outcome.
  ParseOutcome ParseText(const std::string& text, bool scrambled) {
    const Bytes plain = ToBytes(text);
    return Parse(WriteConfig(scrambled ? tavo::ScrambleConfigText(plain) : plain));
  }
};

using Edit = std::function<void(SetupConfig&)>;

// One row of the table. `text` is the file content before scrambling, and `failure` decides both
// the expected result and the expected stderr text.
struct ParseCase {
  std::string label;
  std::string text;
  std::string failure;  // empty: the parse succeeds
  Edit expect;          // the fields the file sets; on success also the rules before the closing entry
};

// Captures the rules by value, because the returned function runs long after the argument is gone.
// It replaces the whole list, so whatever the record held before is lost.
Edit Rules(std::vector<FileRule> rules) {
  return [rules](SetupConfig& c) { c.rules = rules; };
}

// The words and bits, written out here again so that a wrong table shows.
const std::vector<std::pair<std::string, std::uint32_t>> kFlagWords = {
    {"WIN95", 0x1},          {"WINNT", 0x2},           {"WIN31", 0x4},
    {"WIN2000", 0x8},        {"DRIVERDIR", 0x10},      {"WINDOWSDIR", 0x20},
    {"SYSTEMDIR", 0x40},     {"LABELDIR", 0x80},       {"VODORIDIVIVIRDIR", 0x200},
    {"KELPDIR", 0x100},      {"ONLY_IF_EXISTS", 0x1000}, {"ONLY_IF_AVAILABLE", 0x2000},
    {"RENAME_OLD", 0x4000},  {"DELETE", 0x8000},       {"REGDELETE", 0x10000},
};

// Builds the table: handwritten cases first, then two generated ones for each flag word. In
// failing cases `expect` also pins the order of the checks: `WIN95 VERSION_HI 05000000` fails for
// the dangling flag, yet the bound is already stored, so the argument is read before the flags are
// checked.
std::vector<ParseCase> Cases() {
  // Some expected numbers need a second look. Bounds keep the low 32 bits, so `105050A14` gives
  // 0x05050A14 and `-1` gives 0xFFFFFFFF. Flags gather by OR until a name takes them: `WIN95 WINNT
  // win95 ONLY_IF_EXISTS "x"` gives 0x1 | 0x2 | 0x1000 = 0x1003, and the following `"y"` starts
  // again from 0.
  std::vector<ParseCase> cases = {
      // Files without items.
      {"empty file", "", "", {}},
      {"comments and white space", "# nothing\n  \t\r\n# more # and more", "", {}},

      // Keywords without argument, in any case of A-Z.
      {"update", "UPDATE_DORUVIVORUZ", "", [](SetupConfig& c) { c.options = 3; }},
      {"update twice", "update_doruvivoruz Update_Doruvivoruz", "",
       [](SetupConfig& c) { c.options = 3; }},
      {"check language", "check_language", "", [](SetupConfig& c) { c.checkLanguage = 1; }},
      {"no reboot", "NO_REBOOT", "", [](SetupConfig& c) { c.noReboot = 1; }},
      {"mp3 install", "Mp3_Install", "", [](SetupConfig& c) { c.mp3Install = 1; }},

      // Version bounds, read as "%lx" reads them.
      {"version lo", "VERSION_LO 05050A14", "", [](SetupConfig& c) { c.versionLo = 0x05050A14; }},
      {"version lo lower case", "version_lo 05000000", "",
       [](SetupConfig& c) { c.versionLo = 0x05000000; }},
      {"version hi with prefix", "VERSION_HI 0x05000000", "",
       [](SetupConfig& c) { c.versionHi = 0x05000000; }},
      {"upper prefix, mixed digits", "VERSION_HI 0X5ffFFfFe", "",
       [](SetupConfig& c) { c.versionHi = 0x5FFFFFFE; }},
      {"stops at a point", "VERSION_LO 5.5.0.0", "", [](SetupConfig& c) { c.versionLo = 5; }},
      {"minus", "VERSION_LO -1", "", [](SetupConfig& c) { c.versionLo = 0xFFFFFFFF; }},
      {"minus and prefix", "VERSION_HI -0x10", "", [](SetupConfig& c) { c.versionHi = 0xFFFFFFF0; }},
      {"plus", "VERSION_LO +1F", "", [](SetupConfig& c) { c.versionLo = 0x1F; }},
      {"nine digits", "VERSION_HI 105050A14", "", [](SetupConfig& c) { c.versionHi = 0x05050A14; }},
      {"sixteen digits", "VERSION_LO 123456789abcdef0", "",
       [](SetupConfig& c) { c.versionLo = 0x9ABCDEF0; }},
      {"no digit", "VERSION_HI zz", "", {}},
      {"sign without digit", "VERSION_HI -", "", {}},
      {"two signs", "VERSION_HI +-5", "", {}},
      {"x without 0", "VERSION_HI x5", "", {}},
      {"prefix without digit", "VERSION_HI 0xg", "", [](SetupConfig& c) { c.versionHi = 0; }},
      {"later bound wins", "VERSION_LO 1 VERSION_LO 2", "", [](SetupConfig& c) { c.versionLo = 2; }},
      {"no digit keeps the file's value", "VERSION_LO 1 VERSION_LO zz", "",
       [](SetupConfig& c) { c.versionLo = 1; }},

      // Texts.
      {"product name", "PRODUCT_NAME \"Tavo Suite\"", "",
       [](SetupConfig& c) { c.productName = "Tavo Suite"; }},
      {"product title keeps white space", "product_title \"  Title\twith\r\nbreaks \"", "",
       [](SetupConfig& c) { c.productTitle = "  Title\twith\r\nbreaks "; }},
      {"later name wins", "PRODUCT_NAME \"A\" PRODUCT_NAME \"B\"", "",
       [](SetupConfig& c) { c.productName = "B"; }},
      {"empty name", "PRODUCT_NAME \"\"", "", [](SetupConfig& c) { c.productName = ""; }},
      {"comment inside a quoted name", "PRODUCT_NAME \"Tavo#ignored\n Suite\"", "",
       [](SetupConfig& c) { c.productName = "Tavo Suite"; }},

      // Only the last token of a step counts for the quoting checks.
      {"quoted keyword with quoted text", "\"PRODUCT_NAME\" \"x\"", "",
       [](SetupConfig& c) { c.productName = "x"; }},
      {"quoted keyword with unquoted number", "\"VERSION_LO\" 05000000", "",
       [](SetupConfig& c) { c.versionLo = 0x05000000; }},

      // File rules.
      {"name without flags", "\"plain.txt\"", "", Rules({{0, "plain.txt"}})},
      {"empty name", "\"\"", "", Rules({{0, ""}})},
      {"flags gather and reset", "WIN95 WINNT win95 ONLY_IF_EXISTS \"x\" \"y\"", "",
       Rules({{0x1003, "x"}, {0, "y"}})},
      {"quote in the middle of a flag word makes a name", "DELETE\"x\"", "",
       Rules({{0, "DELETEx"}})},
      {"a name ends at its closing quote", "DELETE \"a\"REGDELETE \"b\"", "",
       Rules({{0x8000, "a"}, {0x10000, "b"}})},
      {"rules in file order", "\"3\" \"1\" \"2\"", "", Rules({{0, "3"}, {0, "1"}, {0, "2"}})},
      {"a whole file",
       "# Update package\nVERSION_LO 05000000 VERSION_HI 0x0505FFFF\n"
       "PRODUCT_NAME \"Tavo\"\tPRODUCT_TITLE \"Tavo 5.5\"\nUPDATE_DORUVIVORUZ CHECK_LANGUAGE\n"
       "systemdir only_if_exists \"lib\\core.dll\" # keep\nDELETE \"old.txt\"\r\n"
       "NO_REBOOT MP3_INSTALL KELPDIR VODORIDIVIVIRDIR \"help\\index\"",
       "",
       [](SetupConfig& c) {
         c.versionLo = 0x05000000;
         c.versionHi = 0x0505FFFF;
         c.productName = "Tavo";
         c.productTitle = "Tavo 5.5";
         // The update keyword sets 3, and the case that gives it twice expects 3 again, so
         // repeating it adds nothing.
         c.options = 3;
         c.checkLanguage = 1;
         c.noReboot = 1;
         c.mp3Install = 1;
         // The flag words before each name are joined: 0x40 | 0x1000 = 0x1040 for the first,
         // 0x8000 for the second, 0x100 | 0x200 = 0x300 for the third. Keywords between two names
         // add nothing to the flags.
         c.rules = {{0x1040, "lib\\core.dll"}, {0x8000, "old.txt"}, {0x300, "help\\index"}};
       }},

      // Failures, with what the file had set before them.
      {"missing VERSION_LO argument", "VERSION_LO", "no argument for VERSION_LO", {}},
      {"missing VERSION_HI argument", "VERSION_HI # a comment is no argument",
       "no argument for VERSION_HI", {}},
      {"missing PRODUCT_NAME argument", "PRODUCT_NAME\n", "no argument for PRODUCT_NAME", {}},
      {"missing PRODUCT_TITLE argument", "NO_REBOOT PRODUCT_TITLE", "no argument for PRODUCT_TITLE",
       [](SetupConfig& c) { c.noReboot = 1; }},
      {"quoted keyword without argument that needs one", "\"Version_Hi\"",
       "no argument for VERSION_HI", {}},
      {"flag word at the end", "WIN95", kFlagsWithoutName, {}},
      {"flag word after a rule at the end", "\"a\" WINNT", kFlagsWithoutName, {}},
      {"flag word before a keyword", "WIN95 CHECK_LANGUAGE", kFlagsWithoutName,
       [](SetupConfig& c) { c.checkLanguage = 1; }},
      {"flag word before a bound: argument read first", "WIN95 VERSION_HI 05000000",
       kFlagsWithoutName, [](SetupConfig& c) { c.versionHi = 0x05000000; }},
      {"flag word before a bound without argument", "WIN95 VERSION_HI",
       "no argument for VERSION_HI", {}},
      {"flags check before the unquoted check", "WIN95 PRODUCT_NAME bare", kFlagsWithoutName,
       [](SetupConfig& c) { c.productName = "bare"; }},
      {"flags check before the quoted check", "WIN95 \"CHECK_LANGUAGE\"", kFlagsWithoutName,
       [](SetupConfig& c) { c.checkLanguage = 1; }},
      {"flags check after a quoted keyword's argument", "WIN95 \"VERSION_LO\" 7", kFlagsWithoutName,
       [](SetupConfig& c) { c.versionLo = 7; }},
      {"quoted bound", "VERSION_LO \"05000000\"", kQuotedKeyword,
       [](SetupConfig& c) { c.versionLo = 0x05000000; }},
      {"quoted bound with white space", "VERSION_HI \" 12\"", kQuotedKeyword,
       [](SetupConfig& c) { c.versionHi = 0x12; }},
      {"quoted keyword without argument", "\"CHECK_LANGUAGE\"", kQuotedKeyword,
       [](SetupConfig& c) { c.checkLanguage = 1; }},
      {"quoted flag word", "\"WIN95\" \"a\"", kQuotedKeyword, {}},
      {"name that is a flag word", "\"delete\"", kQuotedKeyword, {}},
      {"name that is a keyword", "WIN95 \"no_reboot\"", kFlagsWithoutName,
       [](SetupConfig& c) { c.noReboot = 1; }},
      {"misspelled flag word", "WIN98 \"a\"", kNotQuoted, {}},
      {"unquoted name", "\"a\" plain.txt", kNotQuoted, {}},
      {"unquoted product name", "PRODUCT_NAME Tavo", kNotQuoted,
       [](SetupConfig& c) { c.productName = "Tavo"; }},
      {"unquoted product title", "PRODUCT_TITLE Tavo", kNotQuoted,
       [](SetupConfig& c) { c.productTitle = "Tavo"; }},
      {"keyword longer by one letter", "NO_REBOOTS", kNotQuoted, {}},
      {"unterminated name", "\"a\" \"b", "unterminated string", {}},
      {"unterminated product name", "PRODUCT_NAME \"Tavo", "unterminated string", {}},
      {"comment leaves a quote open", "\"my#name\"\n", "unterminated string", {}},
      {"fields before the failure stay, later ones are not set",
       "VERSION_LO 5 CHECK_LANGUAGE PRODUCT_NAME \"n\" UPDATE_DORUVIVORUZ WIN98 NO_REBOOT",
       kNotQuoted,
       [](SetupConfig& c) {
         // The parse stops at `WIN98`, so these four fields are set while `NO_REBOOT` behind it is
         // not reached and `noReboot` keeps its default. No rules are listed here, because a
         // failed parse leaves the caller's old ones in place.
         c.versionLo = 5;
         c.checkLanguage = 1;
         c.productName = "n";
         c.options = 3;
       }},
  };

  // Checks each word of the table alone, in upper and in lower case, so a wrong bit is reported
  // under the word it belongs to.
  for (const auto& [word, bit] : kFlagWords) {
    const std::uint32_t flags = bit;
    cases.push_back({"flag word " + word, word + " \"f\"", "", Rules({{flags, "f"}})});
    std::string lower = word;
    // Shifts just A to Z; digits and underscores stay, so `WIN95` becomes `win95`.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The name is the flag word with an `x` added, such as `"win95x"`. The word itself in quotes
    // would be refused as a quoted keyword, so this also shows that a name merely beginning with a
    // keyword is accepted.
    cases.push_back({"flag word " + lower, lower + " \"" + lower + "x\"", "",
                     Rules({{flags, lower + "x"}})});
  }
  return cases;
}

// Runs the whole table in both storage forms. The expected record is put together in steps whose
// order matters.
TEST_F(SetupConfigParserTest, PlainAndScrambledFiles) {
  for (const ParseCase& test : Cases()) {
    for (const bool scrambled : {false, true}) {
      SCOPED_TRACE(test.label + (scrambled ? " (scrambled)" : " (plain)"));
      const ParseOutcome outcome = ParseText(test.text, scrambled);
      // Starts from the defaults and not from the stale record: a parse resets the plain fields
      // even if the file never mentions them.
      SetupConfig expected;
      // The rule list is the exception to that reset. It is replaced when the parse succeeds, and
      // a failed parse leaves the stale list.
      if (!test.failure.empty()) expected.rules = StaleRecord().rules;
      if (test.expect) test.expect(expected);
      // The closing entry goes in after the edit, because `Rules` overwrites the list and would
      // drop it. An empty file therefore gives a list of one, the closing entry alone.
      if (test.failure.empty()) expected.rules.push_back(FileRule{});
      EXPECT_EQ(outcome.ok, test.failure.empty());
      EXPECT_EQ(outcome.errors, test.failure);
      ExpectRecord(outcome.config, expected);
    }
  }
}

// The plain fields go back to their defaults even when the file cannot be opened, so the reset
// does not depend on reading anything.
TEST_F(SetupConfigParserTest, MissingFileKeepsTheDefaults) {
  const ParseOutcome outcome = Parse((temp_.path() / "absent.cfg").string());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.errors, "open config file");
  SetupConfig expected;
  expected.rules = StaleRecord().rules;
  ExpectRecord(outcome.config, expected);
}

TEST_F(SetupConfigParserTest, EachParseStartsAFreshReader) {
  // Alternate the two forms in one process; a reader that kept the previous
  // file's form or key would misread the next file.
  const std::string plain = WriteConfig(ToBytes("VERSION_LO 05000000 \"a\""));
  const std::string scrambledA = WriteConfig(tavo::ScrambleConfigText(ToBytes("VERSION_LO 1 \"b\"")));
  const std::string scrambledB = WriteConfig(tavo::ScrambleConfigText(ToBytes("\"c\" VERSION_LO 2")));
  // An empty file has no first byte from which a reader could tell the storage form; it is used
  // further down, between a scrambled and a plain file.
  const std::string empty = WriteConfig({});
  struct Step {
    std::string path;
    std::uint32_t versionLo;
    std::string name;
  };
  // The order covers the changes from scrambled to plain, plain to scrambled, and one scrambled
  // file to another in both directions. The two scrambled files differ in content, so a key left
  // over from one does not fit the other by chance.
  const Step steps[] = {{scrambledA, 1, "b"}, {plain, 0x05000000, "a"}, {scrambledB, 2, "c"},
                        {scrambledA, 1, "b"}, {scrambledB, 2, "c"},      {plain, 0x05000000, "a"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const ParseOutcome outcome = Parse(step.path);
    // Fatal, because the checks below index into the rules, which a failed parse would leave
    // stale.
    ASSERT_TRUE(outcome.ok) << outcome.errors;
    EXPECT_EQ(outcome.config.versionLo, step.versionLo);
    // The one named rule plus the closing entry.
    ASSERT_EQ(outcome.config.rules.size(), 2u);
    EXPECT_EQ(outcome.config.rules[0].name, step.name);
  }

  // A reader left mid-way through a scrambled file does not disturb the next parse.
  tavo::ConfigInput.atFirstByte = false;
  // Puts the shared reader into the state of a half-read scrambled file. If the next parse did not
  // set all of it again, the plain file would be decoded with this key.
  tavo::ConfigInput.scrambled = true;
  tavo::ConfigInput.key = 0x55;
  EXPECT_EQ(Parse(plain).config.versionLo, 0x05000000u);
  // The comma operator finishes the scrambled parse, drops its result, and then parses the empty
  // file. The plain parse after it shows that a file without any bytes leaves nothing of the
  // earlier scrambled form behind.
  const ParseOutcome afterEmpty = (Parse(scrambledA), Parse(empty));
  EXPECT_TRUE(afterEmpty.ok);
  EXPECT_EQ(Parse(plain).config.versionLo, 0x05000000u);
}

// Counts the entries of the Linux directory of this process's open descriptors. The iterator holds
// one open itself while counting, so a single count is too high by that; two counts can be
// compared.
int OpenFileCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST_F(SetupConfigParserTest, ClosesTheFileOnEveryPath) {
  // One path for each way out: success, flags without a name, an unterminated string, a missing
  // argument, and a file that does not open.
  const std::string paths[] = {
      WriteConfig(ToBytes("\"ok\"")),           WriteConfig(ToBytes("WIN95")),
      WriteConfig(ToBytes("\"open")),           WriteConfig(ToBytes("VERSION_LO")),
      (temp_.path() / "absent.cfg").string(),
  };
  for (const std::string& path : paths) Parse(path);  // anything opened lazily is open now
  const int before = OpenFileCount();
  // Repeating the round makes a leak add up: one handle lost on a single path would raise the
  // count by 3.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& path : paths) {
      Parse(path);
      // Checked after each parse, since a closed but still stored pointer would not show in the
      // descriptor count.
      EXPECT_EQ(tavo::ConfigInput.file, nullptr);
    }
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// Calls the tokenizer directly first, then repeats the failure through the whole parser. The
// direct call shows what the parser hides: where the file position and `quoted` stand after the
// exception.
TEST_F(SetupConfigParserTest, NoMemoryForATokenFailsBeforeReading) {
  const std::string path = WriteConfig(ToBytes("VERSION_LO 5"));
  // Sets up by hand what a parse would: an open file, at its first byte, not scrambled, key 0.
  tavo::ConfigInput.file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(tavo::ConfigInput.file, nullptr);
  tavo::ConfigInput.atFirstByte = true;
  tavo::ConfigInput.scrambled = false;
  tavo::ConfigInput.key = 0;
  const char* failure = nullptr;
  // Starts as true, so the later check shows that the call clears it even though it fails.
  bool quoted = true;
  // With 0 the very first allocation throws. Until the counter is disarmed, nothing but the
  // tokenizer runs, because assertions may allocate.
  allocationsLeft = 0;
  try {
    tavo::NextConfigToken(quoted);
  } catch (const char* message) {
    // If nothing is thrown, `failure` stays null and `EXPECT_STREQ` reports that as a mismatch.
    failure = message;
  }
  allocationsLeft = -1;
  EXPECT_STREQ(failure, "mem");
  EXPECT_FALSE(quoted);
  EXPECT_EQ(tavo::ReadConfigChar(), 'V');  // nothing was consumed
  std::fclose(tavo::ConfigInput.file);
  // Cleared after closing, so that the shared reader does not keep a pointer to a closed file.
  tavo::ConfigInput.file = nullptr;

  const ParseOutcome outcome = Parse(path, 0);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.errors, "mem");
  SetupConfig expected;
  expected.rules = StaleRecord().rules;
  ExpectRecord(outcome.config, expected);
}

// Lets the parse fail at its first allocation, then its second, and so on until it gets through,
// so each allocation it makes is the failing one once.
TEST_F(SetupConfigParserTest, NoMemoryAtAnyPointFailsCleanly) {
  // Long names and many rules, so that names, rules and the array all need storage.
  std::string text = "VERSION_LO 05000000 PRODUCT_NAME \"" + std::string(100, 'n') + "\"\n";
  // The names are 40 to 51 characters long and differ in their letter. With the closing entry the
  // 12 rules make 13.
  for (int i = 0; i < 12; ++i) text += "WIN95 \"" + std::string(40 + i, 'a' + i) + "\"\n";
  const std::string path = WriteConfig(ToBytes(text));
  // An unlimited parse gives the record that the first successful limited parse is compared with.
  const ParseOutcome full = Parse(path);
  ASSERT_TRUE(full.ok) << full.errors;
  ASSERT_EQ(full.config.rules.size(), 13u);

  int failures = 0;
  for (long allowed = 0;; ++allowed) {
    // Ends the test should the parse never succeed; the loop itself has no bound.
    ASSERT_LT(allowed, 1000);
    SCOPED_TRACE(allowed);
    const ParseOutcome outcome = Parse(path, allowed);
    if (outcome.ok) {
      ExpectRecord(outcome.config, full.config);
      break;
    }
    ++failures;
    EXPECT_EQ(outcome.errors, "mem");
    // Neither the plain fields nor a partial list is compared: how far the fields got depends on
    // where memory ran out, whereas the rules must still be the stale two.
    EXPECT_EQ(outcome.config.rules.size(), 2u);  // untouched
    EXPECT_EQ(outcome.config.rules[0].name, "stale");
    EXPECT_EQ(tavo::ConfigInput.file, nullptr);
  }
  // Guards against a loop that proves little. More failing points than the 13 entries show that
  // storage was refused in many places.
  EXPECT_GT(failures, 13);
}

}  // namespace
