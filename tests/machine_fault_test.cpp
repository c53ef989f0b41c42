// Faults of the machine during a whole stub run: a disk that fills up while
// files are written, a work folder that cannot be created, a read-only file
// where the stub must write. Each must end in the write-error message naming
// the file, outcome -1, and Setup.exe not started.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/compress.h"
#include "packer/image_builder.h"
#include "payload/extraction_worker.h"
#include "platform/host/host_dialogs.h"
#include "platform/host/host_files.h"
#include "platform/host/host_probe.h"
#include "platform/platform.h"
#include "startup/stub_main.h"
#include "payload_builder.h"
#include "stub_run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using Bytes = std::vector<std::uint8_t>;
using tavo::packer::ImageFile;

using tavo_test::PayloadRecord;
using tavo_test::Text;


std::string WriteErrorText(const std::string& path) {
  return "Error copying the file: \"" + path +
         "\"\r\nMaybe the harddisc is full or you haven't got write permission.";
}

class MachineFaultTest : public tavo_test::StubRunTest {
 protected:
  // The run ended in the one write-error message for path, nothing started.
  void ExpectWriteError(const std::string& path) {
    EXPECT_EQ(-1, tavo::LastExtractionResult());
    const auto boxes = host::MessageBoxCalls();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(WriteErrorText(path), boxes[0].text);
    EXPECT_TRUE(host::ProcessCalls().empty());
  }
};

TEST_F(MachineFaultTest, DiskFillingUpNamesTheFileAndStartsNothing) {
  // 64 KiB pieces: the big file takes several write calls.
  const Bytes setup = Text("program");
  const Bytes big = tavo_test::PatternBytes(300000, 5);
  const Bytes last = tavo_test::PatternBytes(1000, 9);
  const std::vector<ImageFile> files = {
      {"Setup.exe", setup}, {"data\\big.bin", big}, {"last.txt", last}};
  struct Case {
    const char* what;
    std::uint64_t room;
    const char* failing;  // the file named in the message
  };
  const Case cases[] = {
      {"full from the start", 0, "Setup.exe"},
      {"full inside the first file", 3, "Setup.exe"},
      {"full right after the first file", setup.size(), "data\\big.bin"},
      {"full within a piece", setup.size() + 1000, "data\\big.bin"},
      {"full at a piece boundary", setup.size() + 0x10000, "data\\big.bin"},
      {"one byte short", setup.size() + big.size() + last.size() - 1, "last.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fs::remove_all(work_);
    host::SetWriteFailureAfter(c.room);
    EXPECT_EQ(0, Run(PayloadRecord(files)));
    ExpectWriteError(Windows(work_) + "\\" + c.failing);
    // What was written before the disk filled up is complete.
    if (c.room >= setup.size()) {
      EXPECT_EQ(setup, tavo_test::ReadFileBytes(work_ / "Setup.exe"));
    }
    host::WaitForHostThreads(std::chrono::seconds(60));
  }
}

TEST_F(MachineFaultTest, DiskWithExactlyEnoughRoomCompletes) {
  const Bytes big = tavo_test::PatternBytes(200000, 1);
  host::SetWriteFailureAfter(7 + big.size());
  EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}, {"big.bin", big}})));
  EXPECT_EQ(1, tavo::LastExtractionResult());
  EXPECT_TRUE(host::MessageBoxCalls().empty());
  EXPECT_EQ(big, tavo_test::ReadFileBytes(work_ / "big.bin"));
  EXPECT_EQ(1u, host::ProcessCalls().size());
}

TEST_F(MachineFaultTest, WriteFileOnAFullDiskReportsWhatItWrote) {
  const fs::path path = temp_.path() / "f.bin";
  const platform::FileHandle file = platform::CreateFileForWriting(Windows(path).c_str());
  ASSERT_NE(platform::kInvalidFile, file);
  host::SetWriteFailureAfter(5);
  std::uint32_t written = 99;
  EXPECT_FALSE(platform::WriteFile(file, "abcdefgh", 8, &written));
  EXPECT_EQ(5u, written);
  EXPECT_FALSE(platform::WriteFile(file, "ij", 2, &written));
  EXPECT_EQ(0u, written);
  host::SetWriteFailureAfter(std::nullopt);
  EXPECT_TRUE(platform::WriteFile(file, "kl", 2, &written));
  EXPECT_EQ(2u, written);
  EXPECT_TRUE(platform::CloseHandle(file));
  EXPECT_EQ(Text("abcdekl"), tavo_test::ReadFileBytes(path));
}

TEST_F(MachineFaultTest, WorkFolderThatCannotBeCreated) {
  struct Case {
    const char* what;
    fs::path tempFolder;   // what GetTempPathA reports
    fs::path blocker;      // a regular file standing where a folder must go
  };
  const Case cases[] = {
      {"a file named like the work folder", temp_.path(), temp_.path() / "Tavo.50"},
      {"the temporary folder below a file", temp_.path() / "file" / "tmp", temp_.path() / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    tavo_test::WriteFileBytes(c.blocker, Text("in the way"));
    host::SetTempFolder(c.tempFolder.string());
    EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}, {"a.txt", Text("a")}})));
    ExpectWriteError(Windows(c.tempFolder / "Tavo.50") + "\\Setup.exe");
    EXPECT_EQ(Text("in the way"), tavo_test::ReadFileBytes(c.blocker));
    host::WaitForHostThreads(std::chrono::seconds(60));
    fs::remove(c.blocker);
  }
}

TEST_F(MachineFaultTest, ReadOnlyFileWhereTheStubMustWrite) {
  // Clearing the work folder cannot delete a read-only file, and writing
  // over it fails as it does on Windows: its old content stays.
  for (const char* name : {"Setup.exe", "data\\keep.dat"}) {
    SCOPED_TRACE(name);
    SetUp();
    fs::remove_all(work_);
    std::string hostName = name;
    for (char& c : hostName)
      if (c == '\\') c = '/';
    const fs::path locked = work_ / hostName;
    fs::create_directories(locked.parent_path());
    tavo_test::WriteFileBytes(locked, Text("old"));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);

    EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}, {"data\\keep.dat", Text("new data")}})));
    ExpectWriteError(Windows(work_) + "\\" + name);
    EXPECT_EQ(Text("old"), tavo_test::ReadFileBytes(locked));
    host::WaitForHostThreads(std::chrono::seconds(60));
    fs::permissions(locked, fs::perms::owner_all);
  }
}

}  // namespace
