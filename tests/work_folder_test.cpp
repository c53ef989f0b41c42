// The work folder: where it is composed and how an earlier run's files go.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "payload/write_file_with_folders.h"
#include "platform/host/host_dialogs.h"
#include "platform/platform.h"
#include "startup/work_folder.h"
#include "payload_builder.h"
#include "stub_run_fixture.h"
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

// Links, which the host's symbolic links stand for (a junction or symbolic
// link on Windows), left in the work folder by an earlier program or planted
// there. Emptying the folder removes each link and never enters it, so the
// files it leads to stay, wherever they lie.
class ClearFolderLinksTest : public ::testing::Test {
 protected:
  // The files the links lead to, each holding one byte of its own.
  static constexpr std::pair<const char*, std::uint8_t> kOutside[] = {
      {"dir/kept.txt", 1}, {"dir/inner/kept.bin", 2}, {"file.txt", 3}};

  void MakeOutside() const {
    fs::create_directories(outside_ / "dir" / "inner");
    for (const auto& [name, byte] : kOutside) tavo_test::WriteFileBytes(outside_ / name, {byte});
  }
  void ExpectOutsideIntact() const {
    for (const auto& [name, byte] : kOutside) {
      if (!fs::is_regular_file(outside_ / name)) {
        ADD_FAILURE() << name << " is gone";
        continue;
      }
      EXPECT_EQ(tavo_test::ReadFileBytes(outside_ / name), tavo_test::Bytes{byte}) << name;
    }
  }
  tavo_test::TempFolder temp_;
  fs::path outside_ = temp_.path() / "outside";
  fs::path work_ = temp_.path() / "Tavo.50";
};

TEST_F(ClearFolderLinksTest, RemovesLinksAndKeepsWhatTheyLeadTo) {
  struct Case {
    const char* label;
    // Each link (below the scratch folder) and its target (below it too,
    // or "" for the scratch folder itself). Links below Tavo.50 must go.
    std::vector<std::pair<std::string, std::string>> links;
  };
  const Case cases[] = {
      {"folder link at the top", {{"Tavo.50/link", "outside/dir"}}},
      {"folder link in a subfolder", {{"Tavo.50/sub/deeper/link", "outside/dir"}}},
      {"link to the folder above", {{"Tavo.50/up", ""}}},
      {"file link", {{"Tavo.50/file.txt", "outside/file.txt"}}},
      {"link to a link", {{"outside/hop", "outside/dir"}, {"Tavo.50/link", "outside/hop"}}},
      {"dangling link", {{"Tavo.50/gone", "outside/missing"}}},
      {"the work folder itself", {{"Tavo.50", "outside/dir"}}},
      {"the work folder as a link to a link",
       {{"outside/hop", "outside/dir"}, {"Tavo.50", "outside/hop"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work_);
    fs::remove_all(outside_);
    MakeOutside();
    bool workIsLink = false;
    for (const auto& [link, target] : c.links) {
      const fs::path path = temp_.path() / link;
      workIsLink = workIsLink || path == work_;
      if (path != work_) fs::create_directories(path.parent_path());
      fs::create_symlink(temp_.path() / target, path);
    }
    if (!workIsLink) tavo_test::WriteFileBytes(work_ / "stale.txt", {9});

    EXPECT_TRUE(tavo::ClearFolder(Backslashed(work_.string()).c_str()));
    ExpectOutsideIntact();
    for (const auto& [link, target] : c.links) {
      const bool below = link.starts_with("Tavo.50");
      EXPECT_EQ(!below, fs::is_symlink(temp_.path() / link)) << link;
    }
    if (workIsLink) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(work_)));
    } else {
      EXPECT_TRUE(fs::is_empty(work_));
    }

    // The files that follow go into a real work folder, not into a target.
    const auto uncounted = [](std::uint32_t) {};
    const std::uint8_t data[] = {7};
    EXPECT_TRUE(tavo::WriteFileWithFolders(
        (Backslashed(work_.string()) + "\\link\\new.txt").c_str(), data, 1, uncounted));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(work_)));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(work_ / "link")));
    ExpectOutsideIntact();
    EXPECT_FALSE(fs::exists(outside_ / "dir" / "new.txt"));
  }
}

// The operations the emptying relies on treat a link as Windows does: its
// own attributes, a link to a folder removed only as a folder, a link to a
// file only as a file, and never the target with it. A dangling link is
// taken for a link to a file: its kind cannot be told on the host.
TEST_F(ClearFolderLinksTest, LinkOperationsActOnTheLinkItself) {
  constexpr std::uint32_t kFolderLink =
      platform::kFileAttributeReparsePoint | platform::kFileAttributeDirectory;
  constexpr std::uint32_t kFileLink = platform::kFileAttributeReparsePoint;
  struct Case {
    const char* target;
    std::uint32_t attributes;
    bool removedAsFolder;
    bool deletedAsFile;
  };
  const Case cases[] = {
      {"outside/dir", kFolderLink, true, false},
      {"outside/file.txt", kFileLink, false, true},
      {"outside/missing", kFileLink, false, true},
  };
  MakeOutside();
  const fs::path link = temp_.path() / "link";
  const std::string linkText = Backslashed(link.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const bool asFolder : {true, false}) {
      fs::create_symlink(temp_.path() / c.target, link);
      EXPECT_EQ(c.attributes, platform::GetFileAttributesA(linkText.c_str()));
      platform::FileFinder finder;
      bool more = finder.FindFile((Backslashed(temp_.path().string()) + "\\*.*").c_str());
      bool listed = false;
      while (more) {
        more = finder.FindNextFile();
        char path[512];
        if (!finder.GetFilePath(path, sizeof path) || linkText != path) continue;
        listed = true;
        EXPECT_EQ((c.attributes & platform::kFileAttributeDirectory) != 0,
                  finder.MatchesMask(platform::kFileAttributeDirectory));
        EXPECT_TRUE(finder.MatchesMask(platform::kFileAttributeReparsePoint));
      }
      EXPECT_TRUE(listed);
      const bool removed = asFolder ? platform::RemoveDirectoryA(linkText.c_str())
                                    : platform::DeleteFileA(linkText.c_str());
      EXPECT_EQ(asFolder ? c.removedAsFolder : c.deletedAsFile, removed) << asFolder;
      EXPECT_EQ(!removed, fs::is_symlink(link));
      ExpectOutsideIntact();
      fs::remove(link);
    }
  }
}

// The whole stub, with its work folder a link to another folder: the
// other folder's files stay, and the installation goes into a real folder.
class StubLinkedWorkFolderTest : public tavo_test::StubRunTest {};

TEST_F(StubLinkedWorkFolderTest, InstallsIntoARealFolderAndKeepsTheTargetsFiles) {
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside / "inner");
  tavo_test::WriteFileBytes(outside / "inner" / "kept.txt", {1});
  fs::create_directory_symlink(outside, work_);

  EXPECT_EQ(0, Run(tavo_test::PayloadRecord({{"Setup.exe", tavo_test::Text("program")},
                                             {"inner\\kept.txt", tavo_test::Text("new")}})));
  EXPECT_EQ(1, tavo::LastExtractionResult());
  ASSERT_TRUE(fs::is_regular_file(outside / "inner" / "kept.txt"));
  EXPECT_EQ(tavo_test::ReadFileBytes(outside / "inner" / "kept.txt"), tavo_test::Bytes{1});
  EXPECT_FALSE(fs::exists(outside / "Setup.exe"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(work_)));
  EXPECT_EQ(tavo_test::Text("new"), tavo_test::ReadFileBytes(work_ / "inner" / "kept.txt"));
  EXPECT_EQ(1u, platform::host::ProcessCalls().size());
}

}  // namespace
