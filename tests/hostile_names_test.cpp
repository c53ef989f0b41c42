// Entries whose names would leave the work folder, open a device or overrun
// the path buffer, taken through the whole extract path: packed payload,
// decoder, image checks and file writing. The work folder sits two levels
// below a scratch folder, so that a name escaping it still lands somewhere
// the test can see.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/compress.h"
#include "payload/extract_entries.h"
#include "payload/image_format.h"
#include "progress/progress_meter.h"
#include "test_support.h"
#include "unpack/unpack_payload.h"

namespace {

namespace fs = std::filesystem;
using tavo::ExtractOutcome;
using tavo::ImageFault;
using tavo_test::Bytes;

struct HostileCase {
  std::string name;
  ImageFault fault;
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases = {
      {"..\\escaped.txt", ImageFault::NameUnsafe},
      {"..\\..\\escaped.txt", ImageFault::NameUnsafe},
      {"sub\\..\\..\\escaped.txt", ImageFault::NameUnsafe},
      {".. \\escaped.txt", ImageFault::NameUnsafe},
      {"...\\escaped.txt", ImageFault::NameUnsafe},
      {"\\escaped.txt", ImageFault::NameUnsafe},
      {"\\\\server\\share\\escaped.txt", ImageFault::NameUnsafe},
      {"C:escaped.txt", ImageFault::NameUnsafe},
      {"C:\\escaped.txt", ImageFault::NameUnsafe},
      {"../escaped.txt", ImageFault::NameUnsafe},
      {"/tmp/escaped.txt", ImageFault::NameUnsafe},
      {"file.txt:stream", ImageFault::NameUnsafe},
      {"CON", ImageFault::NameUnsafe},
      {"nul.txt", ImageFault::NameUnsafe},
      {"Aux.dat", ImageFault::NameUnsafe},
      {"sub\\PRN.log", ImageFault::NameUnsafe},
      {"COM1", ImageFault::NameUnsafe},
      {"sub\\com9.bin", ImageFault::NameUnsafe},
      {"lpt1\\inside.txt", ImageFault::NameUnsafe},
      {"LPT5.a.b", ImageFault::NameUnsafe},
      {"NUL .txt", ImageFault::NameUnsafe},
      {std::string(600, 'n'), ImageFault::NameTooLong},
      {"deep\\" + std::string(500, 'n'), ImageFault::NameTooLong},
  };
  return cases;
}

// Every path below root, files and folders, relative with '/'.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& item : fs::recursive_directory_iterator(root))
    paths.push_back(item.path().lexically_relative(root).generic_string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

Bytes PackedOf(const Bytes& image) {
  return tavo::packer::CompressImage(image.data(), image.size());
}

// The image block stays with the report: a failing entry's name points into it.
struct Extracted {
  Bytes block;
  tavo::ExtractReport report;
};

// Decodes packed into a fresh image block and extracts it below prefix.
Extracted UnpackAndExtract(const Bytes& packed, std::uint32_t unpackedSize,
                           const std::string& prefix) {
  Extracted run;
  run.block.resize(unpackedSize);
  EXPECT_EQ(1, tavo::UnpackPayload(packed.data(), packed.data() + packed.size(), run.block.data(),
                                   run.block.data() + run.block.size()));
  run.report = tavo::ExtractImageEntries(run.block.data(), unpackedSize, prefix.c_str(), {});
  return run;
}

TEST(HostileNamesTest, RefusedAsDataErrorsWithNothingWrittenOutsideTheWorkFolder) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    tavo_test::TempFolder scratch;
    fs::create_directories(scratch.path() / "outer");
    const std::string prefix = scratch.Prefix() + "outer\\work\\";

    // A good file first, so the work folder exists when the hostile entry comes.
    const auto image = tavo_test::BuildTestImage(
        {{"first.txt", {'o', 'k'}}, {c.name, {'b', 'a', 'd'}}, {"never.txt", {'n'}}});
    const Extracted run = UnpackAndExtract(PackedOf(image.bytes), image.size(), prefix);
    const tavo::ExtractReport& report = run.report;

    EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
    EXPECT_EQ(report.fault, c.fault);
    EXPECT_EQ(std::string(report.entryName ? report.entryName : "(none)"), c.name);
    EXPECT_EQ(report.filesWritten, 1u);
    EXPECT_EQ(Tree(scratch.path()),
              (std::vector<std::string>{"outer", "outer/work", "outer/work/first.txt"}));
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
  }
}

// A hostile name as the first entry: the work folder is never even created.
TEST(HostileNamesTest, FirstEntryHostileCreatesNothing) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    tavo_test::TempFolder scratch;
    const std::string prefix = scratch.Prefix() + "outer\\work\\";
    const auto image = tavo_test::BuildTestImage({{c.name, {'b'}}, {"after.txt", {'a'}}});
    const Extracted run = UnpackAndExtract(PackedOf(image.bytes), image.size(), prefix);
    const tavo::ExtractReport& report = run.report;
    EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
    EXPECT_EQ(report.fault, c.fault);
    EXPECT_EQ(report.filesWritten, 0u);
    EXPECT_TRUE(Tree(scratch.path()).empty());
  }
}

// Names that merely resemble hostile ones are ordinary files inside the folder.
TEST(HostileNamesTest, LookalikeNamesAreWrittenInsideTheWorkFolder) {
  tavo_test::TempFolder scratch;
  const std::string prefix = scratch.Prefix() + "work\\";
  const std::vector<tavo_test::TestEntry> entries = {
      {"..a", {'1'}},       {"a..b", {'2'}},          {"con2", {'3'}},
      {"console.txt", {'4'}}, {"com10\\lpt.x", {'5'}}, {"nul_file", {'6'}},
      {".con", {'7'}},
  };
  const auto image = tavo_test::BuildTestImage(entries);
  const Extracted run = UnpackAndExtract(PackedOf(image.bytes), image.size(), prefix);
  const tavo::ExtractReport& report = run.report;
  EXPECT_EQ(report.outcome, ExtractOutcome::Completed);
  EXPECT_EQ(report.filesWritten, entries.size());
  EXPECT_EQ(Tree(scratch.path()),
            (std::vector<std::string>{"work", "work/..a", "work/.con", "work/a..b",
                                      "work/com10", "work/com10/lpt.x", "work/con2",
                                      "work/console.txt", "work/nul_file"}));
}

}  // namespace
