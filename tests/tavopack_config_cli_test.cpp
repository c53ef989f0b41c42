// tavopack config: what a package author sees for a configuration file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs the command-line tool through the shell on small configuration files and compares its exit
// code, standard output and standard error with literal text. A run has ended before its two
// capture files are read back, so each result holds everything that was printed. Inputs, outputs
// and captures share one temporary folder per test, where writing a name again replaces the
// earlier file.
struct Result {
  int code;
  std::string out;
  std::string err;
};

// Keeps spaces and shell characters literal; the text must hold no single quote, which would end
// the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadText(const fs::path& path) {
  const Bytes bytes = tavo_test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class ConfigCliTest : public ::testing::Test {
 protected:
  // The shell parses args as it stands, so callers quote their paths.
  Result Tool(const std::string& args) {
    const fs::path out = temp_.path() / "out.txt";
    const fs::path err = temp_.path() / "err.txt";
    const int status = std::system((Quote(TAVOPACK_PATH) + " " + args + " >" + Quote(out.string()) +
                                    " 2>" + Quote(err.string()))
                                       .c_str());
    // system() returns a wait status, not the exit code; -1 marks a shell that did not exit
    // normally and matches no expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
  }

  std::string File(const std::string& name, const std::string& text) {
    const fs::path path = temp_.path() / name;
    tavo_test::WriteFileBytes(path, Bytes(text.begin(), text.end()));
    return Quote(path.string());
  }

  tavo_test::TempFolder temp_;
};

TEST_F(ConfigCliTest, CheckPrintsTheRecordPlainAndScrambled) {
  const std::string config = File(
      "Setup.cfg",
      "# update for 5.x\nUPDATE_DORUVIVORUZ version_lo 05050A14 VERSION_HI 0x05FFFFFF\n"
      "PRODUCT_NAME \"Tavo\" CHECK_LANGUAGE\nWIN95 DELETE \"old.dll\"\n\"new.dll\"\n");
  const Result plain = Tool("config check " + config);
  ASSERT_EQ(0, plain.code) << plain.err;
  // Bare hexadecimal is accepted and split by byte: 05050A14 gives 05, 05, 0A, 14, hence
  // 5.5.10.20.
  for (const char* part : {"5.5.10.20", "0x05050A14", "5.255.255.255", "\"Tavo\"", "old.dll",
                           "WIN95", "DELETE", "new.dll", "UPDATE_DORUVIVORUZ"})
    EXPECT_NE(std::string::npos, plain.out.find(part)) << part;

  const std::string scrambled = Quote((temp_.path() / "scrambled.cfg").string());
  ASSERT_EQ(0, Tool("config scramble " + config + " -o " + scrambled).code);
  EXPECT_FALSE(ReadText(temp_.path() / "scrambled.cfg").find("PRODUCT_NAME") != std::string::npos);
  const Result fromScrambled = Tool("config check " + scrambled);
  // Equal output shows that check recognises the scrambled form without an option and that the
  // listing doesn't depend on the file's path.
  EXPECT_EQ(plain.out, fromScrambled.out);

  const std::string back = Quote((temp_.path() / "back.cfg").string());
  ASSERT_EQ(0, Tool("config unscramble " + scrambled + " -o " + back).code);
  EXPECT_EQ(ReadText(temp_.path() / "Setup.cfg"), ReadText(temp_.path() / "back.cfg"));
}

TEST_F(ConfigCliTest, CheckPrintsTheExactFailureText) {
  struct Case {
    const char* text;
    const char* failure;
  };
  // Lower-case "delete" still counts as a keyword, so quoting it is refused.
  const Case cases[] = {
      {"WIN95\n", "file flags without filename"},
      {"\"delete\"", "A keyword was quoted as if it was a filename.\nSorry, no file can have the name of a keyword."},
      {"WIN98 \"x\"", "A string was not quoted: might be a misspelled keyword."},
      {"PRODUCT_NAME \"open", "unterminated string"},
      {"VERSION_HI", "no argument for VERSION_HI"},
  };
  for (const Case& c : cases) {
    const Result result = Tool("config check " + File("bad.cfg", c.text));
    EXPECT_EQ(1, result.code) << c.text;
    EXPECT_EQ(std::string(c.failure) + "\n", result.err) << c.text;
  }
  const Result missing = Tool("config check " + Quote((temp_.path() / "none.cfg").string()));
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ("open config file\n", missing.err);
}

}  // namespace
