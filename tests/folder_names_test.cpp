// Product folders as packagers have them, into payload entries: links are
// followed, names go into a Windows code page, and what Windows could not
// hold apart or express is refused with the files named.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "packer/image_builder.h"
#include "packer/windows_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tavo::packer::FolderOptions;

// Writes text as the bytes of root / relative, making the folders above it first, so a case can
// name a nested file without preparing its path. The names are UTF-8 literals from this source,
// and the expected entries spell out what they become in the code page.
void Put(const fs::path& root, const std::string& relative, const std::string& text) {
  fs::create_directories((root / relative).parent_path());
  tavo_test::WriteFileBytes(root / relative, tavo_test::Bytes(text.begin(), text.end()));
}

// One product folder and its expected outcome. An empty errorParts is what marks a case as
// accepted: entries is then compared in full, and otherwise it is not looked at. A refusal case
// therefore needs at least one message part, or it would be run as a folder that must pack.
struct FolderCase {
  const char* label;
  std::function<void(const fs::path& root)> make;
  unsigned codePage;
  // Stored name bytes and contents, in entry order; empty when refused.
  std::vector<std::pair<std::string, std::string>> entries;
  // Parts of the refusal's message (the files it must name).
  std::vector<std::string> errorParts;
};

std::vector<FolderCase> Cases() {
  return {
      {"a link to a file is a file under the link's name",
       [](const fs::path& r) {
         Put(r, "GPL-3", "licence");
         // A link's target text is read from the folder that holds the link, so the bare name
         // reaches the file beside it.
         fs::create_symlink("GPL-3", r / "GPL");
       },
       1252,
       {{"GPL", "licence"}, {"GPL-3", "licence"}},
       {}},
      {"a link to a folder brings its files under the link's path",
       [](const fs::path& r) {
         // Two files on disk give four entries, since those under alias are stored again with the
         // link's name in front of their path.
         Put(r, "lib/a.dll", "A");
         Put(r, "lib/sub/b.dll", "B");
         fs::create_directory_symlink("lib", r / "alias");
       },
       1252,
       {{"alias\\a.dll", "A"}, {"alias\\sub\\b.dll", "B"}, {"lib\\a.dll", "A"}, {"lib\\sub\\b.dll", "B"}},
       {}},
      {"a link to a folder outside is followed",
       [](const fs::path& r) {
         // The root passed to Put is a sibling of the product folder. As the test names that
         // folder "product", the sibling is "product-outside", which is the name the test removes
         // after each case.
         Put(r.parent_path() / (r.filename().string() + "-outside"), "x.txt", "out");
         // The target is absolute because a relative one would be looked up from inside the
         // product folder, where the link lies.
         fs::create_directory_symlink(fs::absolute(r.parent_path() / (r.filename().string() + "-outside")),
                                      r / "ext");
       },
       1252,
       {{"ext\\x.txt", "out"}},
       {}},
      {"a link back to a folder above it is a loop",
       [](const fs::path& r) {
         Put(r, "d/f.txt", "f");
         // Read from d, the target ".." is the product folder itself, so d/up contains d/up again
         // without end.
         fs::create_directory_symlink("..", r / "d" / "up");
       },
       1252, {}, {"d/up", "loop"}},
      {"a link to itself is a loop",
       [](const fs::path& r) { fs::create_symlink("self", r / "self"); },
       1252, {}, {"self", "loop"}},
      {"a link that leads to nothing",
       [](const fs::path& r) {
         Put(r, "ok.txt", "ok");
         // Creating a link does not check its target, so this succeeds although gone.txt is never
         // made.
         fs::create_symlink("gone.txt", r / "broken.txt");
       },
       1252, {}, {"broken.txt", "leads to nothing"}},
      {"file names that differ in case only",
       [](const fs::path& r) {
         // The pair stays two files only on a case-sensitive file system. Elsewhere the second Put
         // would write over the first and leave no clash to refuse.
         Put(r, "Readme.txt", "1");
         Put(r, "README.TXT", "2");
       },
       1252, {}, {"Readme.txt", "README.TXT"}},
      {"folder parts that differ in case only",
       [](const fs::path& r) {
         Put(r, "Sub/x", "1");
         Put(r, "sub/y", "2");
       },
       1252, {}, {"Sub", "sub"}},
      {"a file and a folder that differ in case only",
       [](const fs::path& r) {
         Put(r, "data", "1");
         Put(r, "DATA/y", "2");
       },
       1252, {}, {"data", "DATA"}},
      {"Latin-1 letters that differ in case only",
       [](const fs::path& r) {
         Put(r, "Über.txt", "1");
         Put(r, "über.txt", "2");
       },
       1252, {}, {"Über.txt", "über.txt"}},
      {"a link that repeats a name in another case",
       [](const fs::path& r) {
         Put(r, "Notes.txt", "1");
         fs::create_symlink("Notes.txt", r / "NOTES.txt");
       },
       1252, {}, {"Notes.txt", "NOTES.txt"}},
      {"German names in Windows-1252",
       [](const fs::path& r) {
         // In the expected bytes the literals are split after \xDF and \xDC because a hex escape
         // takes in every hex digit that follows, and the next letters, e and b, are such digits.
         Put(r, "Übersicht.txt", "1");
         Put(r, "Größe/Maße.txt", "2");
       },
       1252,
       {{"Gr\xF6\xDF" "e\\Ma\xDF" "e.txt", "2"}, {"\xDC" "bersicht.txt", "1"}},
       {}},
      {"Czech names in Windows-1250",
       [](const fs::path& r) { Put(r, "Příručka.txt", "1"); },
       1250, {{"P\xF8\xEDru\xE8ka.txt", "1"}}, {}},
      {"Cyrillic names in Windows-1251",
       [](const fs::path& r) { Put(r, "Справка.txt", "1"); },
       1251, {{"\xD1\xEF\xF0\xE0\xE2\xEA\xE0.txt", "1"}}, {}},
      {"Greek names in Windows-1253",
       [](const fs::path& r) { Put(r, "Οδηγός.txt", "1"); },
       1253, {{"\xCF\xE4\xE7\xE3\xFC\xF2.txt", "1"}}, {}},
      {"Japanese names in code page 932, a trail byte like a backslash inside",
       [](const fs::path& r) { Put(r, "ソフト.txt", "1"); },
       932, {{"\x83\x5C\x83t\x83g.txt", "1"}}, {}},
      {"Cyrillic letters differing in case only, in Windows-1251",
       [](const fs::path& r) {
         Put(r, "Файл.txt", "1");
         Put(r, "ФАЙЛ.txt", "2");
       },
       1251, {}, {"Файл.txt", "ФАЙЛ.txt"}},
      {"a name Windows-1252 cannot express",
       [](const fs::path& r) {
         // The plain file shows that one name the code page lacks is enough to refuse the whole
         // folder.
         Put(r, "ok.txt", "ok");
         Put(r, "docs/Οδηγός.txt", "1");
       },
       1252, {}, {"docs/Οδηγός.txt", "code page 1252"}},
      {"device names beyond CON .. LPT9, named as the installer refuses them",
       [](const fs::path& r) {
         Put(r, "ok.txt", "ok");
         Put(r, "log/CONOUT$.txt", "1");
       },
       1252, {}, {"log/CONOUT$.txt", "Windows device name"}},
      {"a superscript digit that makes a device in Windows-1252's bytes",
       [](const fs::path& r) { Put(r, "LPT².txt", "1"); },
       1252, {}, {"LPT².txt", "code page 1252", "Windows device name"}},
      {"names that only look like devices are packed",
       [](const fs::path& r) {
         // The expected order is by byte value, not by letter regardless of case: L (0x4C) comes
         // before c (0x63), and con2 before console because 2 (0x32) is below s (0x73).
         Put(r, "con2.txt", "1");
         Put(r, "console.txt", "2");
         Put(r, "LPT10.txt", "3");
       },
       1252, {{"LPT10.txt", "3"}, {"con2.txt", "1"}, {"console.txt", "2"}}, {}},
      {"a name whose last byte in code page 932 would read as a backslash",
       [](const fs::path& r) { Put(r, "ソ", "1"); },
       932, {}, {"ソ", "code page 932"}},
  };
}

// Runs each case in a fresh temporary folder. The product folder sits one level down, which leaves
// room beside it for the folder that a link leads out to.
TEST(FolderNames, FoldersBecomeEntriesOrAreRefusedNamingTheFiles) {
  for (const FolderCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    tavo_test::TempFolder temp;
    const fs::path root = temp.path() / "product";
    fs::create_directories(root);
    c.make(root);
    FolderOptions options;
    options.codePage = c.codePage;
    if (c.errorParts.empty()) {
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& file : tavo::packer::CollectFolder(root, options))
        got.emplace_back(file.name, std::string(file.data.begin(), file.data.end()));
      // Comparing whole vectors checks the order of the entries and that there are no extra ones,
      // besides names and contents.
      EXPECT_EQ(got, c.entries);
    } else {
      try {
        tavo::packer::CollectFolder(root, options);
        // Reached only when CollectFolder returns. The failure is recorded, not thrown, so the
        // handler below does not run for it. An exception of another type than PackError leaves
        // the loop and fails the test.
        ADD_FAILURE() << "not refused";
      } catch (const tavo::packer::PackError& error) {
        // Each part may stand anywhere in the message, so the wording around the file names can
        // change freely.
        for (const std::string& part : c.errorParts)
          EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
      }
    }
    // Most cases make no such folder, and removing a missing one is no error. The error_code
    // overload keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove_all(temp.path() / "product-outside", ignored);
  }
}

TEST(FolderNames, TheOutputInsideTheFolderIsLeftOutAlsoThroughALink) {
  tavo_test::TempFolder temp;
  const fs::path root = temp.path();
  Put(root, "Setup.exe", "setup");
  Put(root, "out/setup.pay", "an earlier payload");
  fs::create_symlink("out/setup.pay", root / "latest.pay");
  FolderOptions options;
  // Only the real path is given. The link latest.pay has another name and must be recognised by
  // the file it leads to.
  options.leaveOut = root / "out" / "setup.pay";
  const tavo::packer::FolderListing listing = tavo::packer::ListFolder(root, options);
  ASSERT_EQ(listing.files.size(), 1u);
  EXPECT_EQ(listing.files[0].name, "Setup.exe");
  // Left-out files are listed under their own paths in the folder, with forward slashes, unlike
  // the backslashes in entry names.
  EXPECT_EQ(listing.leftOut, (std::vector<std::string>{"latest.pay", "out/setup.pay"}));
}

TEST(FolderNames, FirstNamesAreGivenInUtf8) {
  tavo_test::TempFolder temp;
  Put(temp.path(), "a.txt", "a");
  Put(temp.path(), "Größe/Maße.txt", "m");
  FolderOptions options;
  // The name is given with a backslash, as in an entry name, but in UTF-8. The entry itself
  // carries Windows-1252 bytes, so the two spellings differ: ö is two bytes here and the single
  // byte F6 there.
  options.first = {"Größe\\Maße.txt"};
  const auto files = tavo::packer::CollectFolder(temp.path(), options);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "Gr\xF6\xDF" "e\\Ma\xDF" "e.txt");
}

// Windows' rule: simple upper case, one character for one; no folding of
// letters into others (ß stays ß, a stays apart from á).
TEST(FolderNames, CaseKeysMatchWhatWindowsTakesForOneName) {
  using tavo::packer::CaseKey;
  // The pair ÿ and Ÿ needs a real case table: the capital is U+0178, outside Latin-1, so no fixed
  // offset within that range reaches it.
  const std::vector<std::pair<const char*, const char*>> same = {
      {"readme.txt", "README.TXT"}, {"ÄÖÜ", "äöü"}, {"ÿ", "Ÿ"}, {"œš", "ŒŠ"}, {"αβγ", "ΑΒΓ"}, {"жёлтый", "ЖЁЛТЫЙ"}};
  for (const auto& [a, b] : same) EXPECT_EQ(CaseKey(a), CaseKey(b)) << a << " " << b;
  // The last pair sets a lone byte FF, which is not valid UTF-8, against the proper encoding of ÿ
  // (U+00FF). A key that read stray bytes as Latin-1 would make them one name.
  const std::vector<std::pair<const char*, const char*>> apart = {
      {"ß", "SS"}, {"a", "á"}, {"x\xFF", "x\xC3\xBF"}};
  for (const auto& [a, b] : apart) EXPECT_NE(CaseKey(a), CaseKey(b)) << a << " " << b;
}

}  // namespace
