/*
 * Exercises tavo::WriteFileWithFolders on a real scratch folder: making missing folders, replacing
 * files, reporting progress in pieces, and refusing paths that are too long or cannot be created.
 * The tests write through the fixture's Write or call the function directly, then read the disk
 * back. The fixture's meter_ is the progress callback and adds up over the writes of one test, so
 * an expected doneBytes depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/write_file_with_folders.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tavo_test::Bytes;
using tavo_test::ReadFileBytes;

class WriteFileTest : public ::testing::Test {
 protected:
  // Every piece reported, and their sum.
  struct PieceCount {
    std::vector<std::uint32_t> pieces;
    std::uint32_t doneBytes = 0;
    // The tests read the totals from meter_ after the call, so the writer has to call this very
    // object and not a copy.
    void operator()(std::uint32_t bytes) {
      pieces.push_back(bytes);
      doneBytes += bytes;
    }
  } meter_;
  tavo_test::TempFolder temp_;

  bool Write(const std::string& relative, const Bytes& data) {
    return tavo::WriteFileWithFolders((temp_.Prefix() + relative).c_str(), data.data(),
                                      static_cast<std::uint32_t>(data.size()), meter_);
  }
};

TEST_F(WriteFileTest, CreatesEveryMissingFolder) {
  const Bytes data = tavo_test::PatternBytes(1000);
  ASSERT_TRUE(Write("root\\a\\b\\c\\file.bin", data));
  EXPECT_EQ(ReadFileBytes(temp_.path() / "root/a/b/c/file.bin"), data);
  EXPECT_EQ(meter_.doneBytes, 1000u);

  // Beside it, into folders that now exist, and one level deeper.
  ASSERT_TRUE(Write("root\\a\\b\\second.txt", {'2'}));
  ASSERT_TRUE(Write("root\\a\\b\\c\\d\\third.txt", {'3'}));
  EXPECT_EQ(ReadFileBytes(temp_.path() / "root/a/b/second.txt"), Bytes{'2'});
  EXPECT_EQ(ReadFileBytes(temp_.path() / "root/a/b/c/d/third.txt"), Bytes{'3'});
  EXPECT_EQ(tavo_test::ListFiles(temp_.path()).size(), 3u);
}

TEST_F(WriteFileTest, EmptyFileAndReplacedFile) {
  ASSERT_TRUE(Write("empty.txt", {}));
  ASSERT_TRUE(fs::is_regular_file(temp_.path() / "empty.txt"));
  EXPECT_EQ(fs::file_size(temp_.path() / "empty.txt"), 0u);
  EXPECT_EQ(meter_.doneBytes, 0u);

  // An existing longer file is truncated to the new bytes.
  ASSERT_TRUE(Write("dir\\f.txt", tavo_test::PatternBytes(300)));
  ASSERT_TRUE(Write("dir\\f.txt", {'n', 'e', 'w'}));
  EXPECT_EQ(ReadFileBytes(temp_.path() / "dir/f.txt"), (Bytes{'n', 'e', 'w'}));
}

TEST_F(WriteFileTest, LargeDataIsWrittenAndReportedIn64KiBPieces) {
  // Three full pieces and a remainder: 3 * 65536 + 1234 = 197842 bytes, so the last report must
  // carry 1234.
  const std::uint32_t size = 3 * tavo::kWritePiece + 1234;
  const Bytes data = tavo_test::PatternBytes(size, 5);
  ASSERT_TRUE(Write("big\\data.bin", data));
  EXPECT_EQ(ReadFileBytes(temp_.path() / "big/data.bin"), data);
  EXPECT_EQ(meter_.doneBytes, size);
  EXPECT_EQ(meter_.pieces,
            (std::vector<std::uint32_t>{tavo::kWritePiece, tavo::kWritePiece, tavo::kWritePiece, 1234}));
}

TEST_F(WriteFileTest, PathLengthLimit) {
  // Folders of 100 characters, then a file name that makes the path exactly
  // the given length.
  auto pathOfLength = [&](std::size_t length) {
    // Each folder adds 101 characters with its backslash. Once folders are added, 21 to 121
    // characters remain for the file name, which stays below the usual limit of 255 for one name.
    // From a 30-character prefix, length 511 gives four folders (434 characters) and a name of 77.
    std::string path = temp_.Prefix();
    while (path.size() + 101 + 20 < length) path += std::string(100, 'd') + '\\';
    path += std::string(length - path.size(), 'f');
    return path;
  };
  const Bytes data{'x'};
  const std::string longest = pathOfLength(511);
  ASSERT_EQ(longest.size(), 511u);
  EXPECT_TRUE(tavo::WriteFileWithFolders(longest.c_str(), data.data(), 1, meter_));
  EXPECT_EQ(tavo_test::ListFiles(temp_.path()).size(), 1u);

  for (const std::size_t length : {512u, 513u, 600u}) {
    tavo_test::TempFolder other;
    std::string path = pathOfLength(length);
    // A fresh scratch folder shows anything a refused write leaves behind. The length check below
    // holds only if both prefixes are equally long.
    path.replace(0, temp_.Prefix().size(), other.Prefix());
    ASSERT_EQ(path.size(), length);
    EXPECT_FALSE(tavo::WriteFileWithFolders(path.c_str(), data.data(), 1, meter_)) << length;
    EXPECT_TRUE(fs::is_empty(other.path())) << length;  // not even a folder
  }
  // Only the 511-character write reported its byte.
  EXPECT_EQ(meter_.doneBytes, 1u);
}

TEST_F(WriteFileTest, FileStandingWhereAFolderMustBe) {
  tavo_test::WriteFileBytes(temp_.path() / "blocker", {'b'});
  // First with a folder still to be made below the file, then with the file as the direct parent.
  EXPECT_FALSE(Write("blocker\\sub\\f.txt", {'x'}));
  EXPECT_FALSE(Write("blocker\\f.txt", {'x'}));
  EXPECT_EQ(ReadFileBytes(temp_.path() / "blocker"), Bytes{'b'});
  EXPECT_EQ(tavo_test::ListFiles(temp_.path()).size(), 1u);
  EXPECT_EQ(meter_.doneBytes, 0u);
}

TEST_F(WriteFileTest, PathWithoutFolderThatCannotBeCreated) {
  const Bytes data{'x'};
  // No backslash to climb: the walk ends at once.
  EXPECT_FALSE(tavo::WriteFileWithFolders("", data.data(), 1, meter_));
  // Only backslashes separate folders here, so "missing" is not created and the file cannot be
  // opened.
  const std::string missing = temp_.path().string() + "/missing/file.txt";
  EXPECT_FALSE(tavo::WriteFileWithFolders(missing.c_str(), data.data(), 1, meter_));
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

}  // namespace
