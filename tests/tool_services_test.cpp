// The system services under the packer and tavopack, on the host: code page
// texts, which file a path leads to, files read in place, and paths held as
// UTF-8 texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/utf8_paths.h"
#include "platform/code_pages.h"
#include "platform/tool_services.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(CodePages, KnowsTheWindowsCodePagesAndNothingElse) {
  for (const unsigned known : {1250u, 1251u, 1252u, 1253u, 1254u, 932u, 936u})
    EXPECT_TRUE(platform::IsKnownCodePage(known)) << known;
  // 0 to 3 are Windows' stand-ins for the current code pages; UTF-8 cannot
  // refuse a character.
  for (const unsigned unknown : {0u, 1u, 3u, 65001u, 12345u})
    EXPECT_FALSE(platform::IsKnownCodePage(unknown)) << unknown;
}

// Each text goes to its code page and, if accepted, back again, so a substitute such as a question
// mark for a missing character fails.
TEST(CodePages, ConvertBothWaysAndRefuseWhatTheCodePageLacks) {
  struct Case {
    const char* utf8;
    unsigned codePage;
    std::optional<std::string> stored;  // nullopt: refused
  };
  // Some literals are split because a hex escape takes in every hex digit behind it: "\xDFe" would
  // be read as the single value 0xDFE, too big for a char. In the second text ö becomes F6 and ß
  // becomes DF, one byte each, though both take two bytes in UTF-8.
  const Case cases[] = {
      {"Readme.txt", 1252, "Readme.txt"},
      {"Größe\\Maße.txt", 1252, "Gr\xF6\xDF" "e\\Ma\xDF" "e.txt"},
      {"Œuvre €", 1252, "\x8C" "uvre \x80"},
      {"Ωμέγα.txt", 1252, std::nullopt},
      {"Ωμέγα.txt", 1253, "\xD9\xEC\xDD\xE3\xE1.txt"},
      {"Чтение", 1251, "\xD7\xF2\xE5\xED\xE8\xE5"},
      {"Łódź", 1250, "\xA3\xF3" "d\x9F"},
      {"日本.txt", 932, "\x93\xFA\x96\x7B.txt"},
      {"emoji \xF0\x9F\x98\x80", 1252, std::nullopt},
      {"not UTF-8 \xFF", 1252, std::nullopt},
      {"", 1252, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, platform::ToCodePage(c.utf8, c.codePage)) << c.utf8 << " " << c.codePage;
    if (c.stored) EXPECT_EQ(c.utf8, platform::FromCodePage(*c.stored, c.codePage)) << c.utf8;
  }
  // Bytes that are no text of the code page: a lone lead byte of a
  // double-byte code page, a byte 1253 leaves undefined.
  EXPECT_EQ(std::nullopt, platform::FromCodePage("\x93", 932));
  EXPECT_EQ(std::nullopt, platform::FromCodePage("\xAA", 1253));
}

TEST(CodePages, UpperCaseIsOneCharacterForOne) {
  // ß stays as it is, since its usual capital form SS would be two characters. The capital of ÿ is
  // U+0178, outside the range 0 to 0xFF, so a fixed offset of 32 fails there. 0x1F600 checks a
  // character beyond 16 bits.
  const std::pair<char32_t, char32_t> cases[] = {
      {U'a', U'A'}, {U'Z', U'Z'}, {U'1', U'1'}, {U'ä', U'Ä'}, {U'ÿ', U'Ÿ'}, {U'œ', U'Œ'},
      {U'ω', U'Ω'}, {U'ж', U'Ж'}, {U'ß', U'ß'}, {U'日', U'日'}, {0x1F600, 0x1F600},
  };
  for (const auto& [c, upper] : cases)
    EXPECT_EQ(static_cast<std::uint32_t>(upper), static_cast<std::uint32_t>(platform::UpperCase(c)))
        << static_cast<std::uint32_t>(c);
}

TEST(FileIdentities, PathsToOneFileAreOneAndOthersApart) {
  tavo_test::TempFolder temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "dir");
  // Both files hold the same single byte, so an identity drawn from size or content would join
  // them.
  tavo_test::WriteFileBytes(root / "dir/a.txt", {1});
  tavo_test::WriteFileBytes(root / "dir/b.txt", {1});
  fs::create_symlink("dir/a.txt", root / "link-a");
  fs::create_hard_link(root / "dir/a.txt", root / "hard-a");
  fs::create_directory_symlink("dir", root / "link-dir");

  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"dir/a.txt", "link-a", true},          {"dir/a.txt", "hard-a", true},
      {"dir/a.txt", "link-dir/a.txt", true},  {"dir", "link-dir", true},
      {"dir/a.txt", "dir/./a.txt", true},     {"dir/a.txt", "dir/b.txt", false},
      {"dir", "dir/a.txt", false},            {"dir", ".", false},
  };
  for (const Case& c : cases) {
    const auto a = platform::IdentityOf(root / c.a);
    const auto b = platform::IdentityOf(root / c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(c.same, *a == *b) << c.a << " " << c.b;
  }
  // The link itself exists but its target does not, so the identity can be missing here only if
  // the lookup follows links.
  fs::create_symlink("nowhere", root / "dangling");
  EXPECT_FALSE(platform::IdentityOf(root / "dangling"));
  EXPECT_FALSE(platform::IdentityOf(root / "missing"));
}

TEST(ReadOnlyFiles, MapWholeAndReadAtAnyOffset) {
  tavo_test::TempFolder temp;
  // More than 65536 bytes, so that the read of 100 bytes at 65530 crosses a 64 KiB boundary.
  const tavo_test::Bytes bytes = tavo_test::PatternBytes(70000);
  tavo_test::WriteFileBytes(temp.path() / "data.bin", bytes);

  platform::ReadOnlyFile file(temp.path() / "data.bin");
  ASSERT_TRUE(file.IsOpen());
  const auto mapped = file.Map();
  ASSERT_EQ(bytes.size(), mapped.size());
  EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), bytes.begin()));
  // The reads below run after the mapping is gone: ReadAt depends on the open file, not on Map.
  file.Unmap();

  struct Case {
    std::uint64_t offset;
    std::size_t count;
    std::size_t expected;  // bytes read: fewer only at the end
  };
  // At 69990 only 70000 - 69990 = 10 bytes remain, so 100 asked for give 10. An offset at the end
  // or far beyond it gives 0, the same as a count of 0.
  const Case cases[] = {
      {0, 16, 16}, {65530, 100, 100}, {69990, 100, 10}, {70000, 5, 0}, {1u << 20, 5, 0}, {3, 0, 0},
  };
  for (const Case& c : cases) {
    // One byte more than asked for, all 0xEE: the first byte behind the data read must keep that
    // value. For offset 69990 that is buffer[10] of 101. The extra byte also keeps the buffer
    // non-empty when count is 0.
    std::vector<std::uint8_t> buffer(c.count + 1, 0xEE);
    ASSERT_EQ(c.expected, file.ReadAt(c.offset, buffer.data(), c.count)) << c.offset;
    for (std::size_t i = 0; i < c.expected; ++i)
      ASSERT_EQ(bytes[c.offset + i], buffer[i]) << c.offset << "+" << i;
    EXPECT_EQ(0xEE, buffer[c.expected]) << "written beyond what was read at " << c.offset;
  }
}

TEST(ReadOnlyFiles, WhatCannotBeMappedGivesNothing) {
  tavo_test::TempFolder temp;
  tavo_test::WriteFileBytes(temp.path() / "empty.bin", {});
  fs::create_directory(temp.path() / "folder");

  platform::ReadOnlyFile empty(temp.path() / "empty.bin");
  // An empty file opens yet maps to nothing, so an empty mapping alone does not tell a caller that
  // opening failed; IsOpen does.
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_TRUE(empty.Map().empty());
  platform::ReadOnlyFile folder(temp.path() / "folder");
  EXPECT_TRUE(folder.Map().empty());
  platform::ReadOnlyFile missing(temp.path() / "missing.bin");
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_TRUE(missing.Map().empty());
  // ReadAt may be called on a file that did not open: it reports 0 bytes, like a read at the end.
  std::uint8_t byte = 0;
  EXPECT_EQ(0u, missing.ReadAt(0, &byte, 1));
}

// The host's names are bytes: UTF-8 or not, they go through unchanged, so
// a name that is not UTF-8 still reaches the packer's refusal.
TEST(Utf8Paths, NamesGoThroughUnchanged) {
  tavo_test::TempFolder temp;
  for (const std::string name : {"plain.txt", "Größe Maße.txt", "Ωμέγα", "not UTF-8 \xFF.txt"}) {
    const fs::path path = temp.path() / tavo::packer::PathFromUtf8(name);
    tavo_test::WriteFileBytes(path, {1});
    EXPECT_EQ(name, tavo::packer::Utf8Path(path.filename()));
    bool found = false;
    // The folder is listed to compare the name the file system really stored, not just the path
    // built above. Files of earlier rounds are still there, so one match among them is enough.
    for (const auto& item : fs::directory_iterator(temp.path()))
      found = found || tavo::packer::Utf8Path(item.path().filename()) == name;
    EXPECT_TRUE(found) << name;
  }
}

}  // namespace
