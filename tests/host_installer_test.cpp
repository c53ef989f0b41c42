// Installers for the host target, built by `tavopack installer` and run as a
// user would run them: the files land in the work folder under TMPDIR and the
// setup program starts there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Single quotes make the shell take spaces and special characters literally. The text must not
// contain a single quote itself.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Returns the command's exit code taken out of the wait status, or -1 when the shell did not exit
// normally, for instance after a signal.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  tavo_test::WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

// Polls up to 600 times at 100 ms, about a minute. An empty file does not count, because the shell
// creates the target of a redirection before the command has written to it.
bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class HostInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product_ = temp_.path() / "product";
    // The setup program records where it was started.
    WriteText(product_ / "Setup.exe", "#!/bin/sh\npwd > setup-ran.txt\n");
    WriteText(product_ / "docs" / "readme.txt", "read me\n");
    fs::create_directories(product_ / "data");
    tavo_test::WriteFileBytes(product_ / "data" / "big.bin", tavo_test::PatternBytes(1500000, 9));
  }

  int Build(const fs::path& output) {
    return Shell(Quote(TAVOPACK_PATH) + " installer " + Quote(product_.string()) + " -o " +
                 Quote(output.string()) + " --target host -q");
  }

  // The assignment in front of the command sets TMPDIR for the installer alone, not for the test
  // process. The folder is created first so that the installer finds it in place.
  int RunInstaller(const fs::path& installer, const fs::path& tmp) {
    fs::create_directories(tmp);
    return Shell("TMPDIR=" + Quote(tmp.string()) + " " + Quote(installer.string()) + " 2>/dev/null");
  }

  tavo_test::TempFolder temp_;
  fs::path product_;
};

TEST_F(HostInstallerTest, InstallerWritesEveryFileAndStartsSetup) {
  const fs::path installer = temp_.path() / "installer";
  ASSERT_EQ(0, Build(installer));
  const fs::path tmp = temp_.path() / "tmp";
  EXPECT_EQ(0, RunInstaller(installer, tmp));
  const fs::path work = tmp / "Tavo.50";
  // The setup program may still be running when the installer has returned, so its marker is
  // waited for.
  ASSERT_TRUE(WaitForFile(work / "setup-ran.txt"));
  const Bytes ran = tavo_test::ReadFileBytes(work / "setup-ran.txt");
  // The temporary folder may be reached through links; the canonical path is the one to compare
  // with what pwd prints.
  EXPECT_EQ(fs::canonical(work).string() + "\n", std::string(ran.begin(), ran.end()));
  // The marker is not part of the product and would make the two listings differ. It can go only
  // after its contents were read.
  fs::remove(work / "setup-ran.txt");
  EXPECT_EQ(tavo_test::ListFiles(product_), tavo_test::ListFiles(work));
}

// The output must depend on the product folder alone; anything that varies between runs, such as a
// time or the output name, would break the byte comparison.
TEST_F(HostInstallerTest, SameFolderGivesIdenticalInstallers) {
  const fs::path first = temp_.path() / "first";
  const fs::path second = temp_.path() / "second";
  ASSERT_EQ(0, Build(first));
  ASSERT_EQ(0, Build(second));
  EXPECT_EQ(tavo_test::ReadFileBytes(first), tavo_test::ReadFileBytes(second));
}

TEST_F(HostInstallerTest, UpdateForNoInstalledProductStopsAfterSetup) {
  // The configuration comes first and no installation can be found, so the
  // installer stops right after the setup program; "docs" sorts after it.
  WriteText(product_ / "Setup.cfg", "VERSION_LO 01000000\n");
  const fs::path installer = temp_.path() / "update";
  ASSERT_EQ(0, Build(installer));
  const fs::path tmp = temp_.path() / "tmp";
  EXPECT_EQ(0, RunInstaller(installer, tmp));
  const fs::path work = tmp / "Tavo.50";
  ASSERT_TRUE(WaitForFile(work / "setup-ran.txt"));
  EXPECT_TRUE(fs::exists(work / "Setup.cfg"));
  // By byte value 'S' (0x53) sorts before 'd' (0x64), so both Setup files come ahead of data and
  // docs, and neither folder has been reached when the installer stops.
  EXPECT_FALSE(fs::exists(work / "data"));
  EXPECT_FALSE(fs::exists(work / "docs"));
}

TEST_F(HostInstallerTest, MissingKitIsAClearError) {
  EXPECT_EQ(1, Shell(Quote(TAVOPACK_PATH) + " installer " + Quote(product_.string()) + " -o " +
                     Quote((temp_.path() / "x").string()) +
                     " --target host --stub-dir /nonexistent 2>/dev/null"));
}

}  // namespace
