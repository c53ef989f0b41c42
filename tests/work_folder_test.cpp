// The work folder: where it is composed and how an earlier run's files go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/host/host_dialogs.h"
#include "startup/work_folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class PrepareWorkFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { host::ResetDialogServices(); }
  tavo_test::TempFolder temp_;
  char folder_[tavo::kWorkFolderSize] = {};
};

TEST_F(PrepareWorkFolderTest, AppendsTheFolderNameBehindOneBackslash) {
  for (const std::string& given : {temp_.path().string(), temp_.path().string() + "/"}) {
    host::SetTempFolder(given);
    tavo::PrepareWorkFolder(folder_);
    EXPECT_EQ(Backslashed(temp_.path().string()) + "\\Tavo.50\\", std::string(folder_)) << given;
    EXPECT_FALSE(fs::exists(temp_.path() / "Tavo.50"));  // made by the first file written
  }
}

TEST_F(PrepareWorkFolderTest, CreatesAMissingTemporaryFolder) {
  host::SetTempFolder((temp_.path() / "new").string());
  tavo::PrepareWorkFolder(folder_);
  EXPECT_TRUE(fs::is_directory(temp_.path() / "new"));
}

TEST_F(PrepareWorkFolderTest, FallsBackWhenTheTemporaryPathIsMissingOrTooLong) {
  host::SetTempPathFails(true);
  tavo::PrepareWorkFolder(folder_);
  EXPECT_STREQ("\\temp\\Tavo.50\\", folder_);

  // 250 characters leave no room for the folder's name in the 256-byte buffer.
  host::SetTempPathFails(false);
  host::SetTempFolder("/" + std::string(249, 'x'));
  tavo::PrepareWorkFolder(folder_);
  EXPECT_STREQ("\\temp\\Tavo.50\\", folder_);
}

class ClearFolderTest : public ::testing::Test {
 protected:
  fs::path Make(const std::string& relative, bool folder = false) {
    const fs::path path = temp_.path() / relative;
    fs::create_directories(folder ? path : path.parent_path());
    if (!folder) tavo_test::WriteFileBytes(path, {1, 2, 3});
    return path;
  }
  std::string Folder(bool trailing) const {
    return Backslashed(temp_.path().string()) + (trailing ? "\\" : "");
  }
  tavo_test::TempFolder temp_;
};

TEST_F(ClearFolderTest, EmptiesNestedFoldersAndKeepsTheFolder) {
  for (bool trailing : {false, true}) {
    Make("a.txt");
    Make("sub/deeper/b.bin");
    Make("sub/empty", true);
    EXPECT_TRUE(tavo::ClearFolder(Folder(trailing).c_str()));
    EXPECT_TRUE(fs::is_directory(temp_.path()));
    EXPECT_TRUE(fs::is_empty(temp_.path()));
  }
}

TEST_F(ClearFolderTest, MissingFolderHasNothingToDelete) {
  EXPECT_TRUE(tavo::ClearFolder((Folder(false) + "\\missing").c_str()));
}

TEST_F(ClearFolderTest, ReadOnlyFileStaysWithItsFoldersAndTheRestGoes) {
  const fs::path locked = Make("keep/inner/locked.txt");
  ::chmod(locked.c_str(), 0444);
  Make("keep/other.txt");
  Make("gone/x.txt");
  EXPECT_FALSE(tavo::ClearFolder(Folder(false).c_str()));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_FALSE(fs::exists(temp_.path() / "keep" / "other.txt"));
  EXPECT_FALSE(fs::exists(temp_.path() / "gone"));
  ::chmod(locked.c_str(), 0644);
}

}  // namespace
