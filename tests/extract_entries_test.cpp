/*
 * Unpacks small in-memory images into scratch folders and compares the reported outcome, fault and
 * file count with what is then on disk. The fixture builds one image of five entries, and tests
 * run it whole, stopped by a hook, with an entry respelled, or after damaging a copy of its bytes.
 * Together they pin down the order of work: header and table faults leave the disk untouched,
 * while a fault in a later entry leaves the earlier files in place. Expected files come from the
 * same entry list that built the image, so content is compared as well as names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "payload/extract_entries.h"
#include "payload/image_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tavo::ExtractOutcome;
using tavo::ImageFault;
using tavo_test::Bytes;
using tavo_test::TestEntry;

// Entry names with backslashes become host paths with slashes.
std::string HostName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Gives the first count entries as pairs of host name and data. They are sorted by name because
// the image order differs from the order in which the folder listing is compared: "Setup.cfg"
// comes first in both, but "bin/data/table.dat" sorts before "bin/tool.exe".
std::vector<std::pair<std::string, Bytes>> ExpectedFiles(const std::vector<TestEntry>& entries,
                                                         std::size_t count) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (std::size_t i = 0; i < count; ++i) files.emplace_back(HostName(entries[i].name), entries[i].data);
  std::sort(files.begin(), files.end());
  return files;
}

class ExtractEntriesTest : public ::testing::Test {
 protected:
  // The size is taken from the vector, so a test that needs a size smaller than its bytes has to
  // call ExtractImageEntries itself. Without a hook the run goes on to its end or to the first
  // fault.
  tavo::ExtractReport Extract(const Bytes& image,
                              const tavo::AfterEntryWritten& afterEntry = {}) {
    return tavo::ExtractImageEntries(image.data(), static_cast<std::uint32_t>(image.size()),
                                     prefix_.c_str(), meter_, afterEntry);
  }

  // Order matters here: tests address entries by index and count the files written before a given
  // one. The third is the first to need the folder bin\data, which lets tests see whether that
  // folder was made.
  const std::vector<TestEntry> entries_ = {
      {"Setup.cfg", {'c', 'f', 'g'}},
      {"bin\\tool.exe", tavo_test::PatternBytes(70000, 1)},  // more than one piece
      {"bin\\data\\table.dat", tavo_test::PatternBytes(333, 2)},
      {"empty.txt", {}},
      {"docs\\read me.txt", {'r', 'e', 'a', 'd'}},
  };
  // Members are initialized in the order declared, so entries_ must stay above image_, and temp_
  // above prefix_ and root_.
  tavo_test::TestImage image_ = tavo_test::BuildTestImage(entries_);
  tavo_test::TempFolder temp_;
  // The work folder itself does not exist yet: the first file creates it.
  std::string prefix_ = temp_.Prefix() + "work\\";
  // The same folder as prefix_, but as a host path for looking at the results. prefix_ must end in
  // a backslash, since entry names are appended to it directly.
  fs::path root_ = temp_.path() / "work";
  tavo_test::ByteCount meter_;
};

TEST_F(ExtractEntriesTest, WritesEveryEntry) {
  const tavo::ExtractReport report = Extract(image_.bytes);
  EXPECT_EQ(report.outcome, ExtractOutcome::Completed);
  EXPECT_EQ(report.fault, ImageFault::None);
  EXPECT_EQ(report.filesWritten, entries_.size());
  EXPECT_STREQ(report.path, "");
  EXPECT_EQ(tavo_test::ListFiles(root_), ExpectedFiles(entries_, entries_.size()));

  // The meter counts file data alone, without header or table: 3 + 70000 + 333 + 0 + 4 = 70340
  // bytes.
  std::uint32_t total = 0;
  for (const auto& entry : entries_) total += static_cast<std::uint32_t>(entry.data.size());
  EXPECT_EQ(meter_.total, total);
}

TEST_F(ExtractEntriesTest, HookSeesEachEntryAndCanStop) {
  std::vector<std::pair<std::string, std::string>> seen;  // entry name, path
  const tavo::ExtractReport report =
      Extract(image_.bytes, [&](const tavo::ImageEntry& entry, const char* path) {
        seen.emplace_back(entry.name, path);
        // The file is complete when the hook runs.
        EXPECT_EQ(tavo_test::ReadFileBytes(root_ / HostName(entry.name)),
                  entries_[seen.size() - 1].data);
        // True after the first entry, false after the second. The entry at which the hook stops is
        // already written and still counts, hence two files.
        return seen.size() < 2;
      });
  EXPECT_EQ(report.outcome, ExtractOutcome::Stopped);
  EXPECT_EQ(report.filesWritten, 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(entries_[0].name, prefix_ + entries_[0].name));
  EXPECT_EQ(seen[1], std::make_pair(entries_[1].name, prefix_ + entries_[1].name));
  EXPECT_EQ(tavo_test::ListFiles(root_), ExpectedFiles(entries_, 2));
}

TEST_F(ExtractEntriesTest, DamagedThirdEntryStopsAfterTwoFiles) {
  Bytes bytes = image_.bytes;
  // Flips one bit inside the third entry's 333 bytes; header and table stay valid, so the fault
  // appears only when that entry is reached.
  bytes[image_.dataOffsets[2] + 100] ^= 0x10;
  const tavo::ExtractReport report = Extract(bytes);
  EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(report.fault, ImageFault::DataCrc);
  EXPECT_EQ(report.filesWritten, 2u);
  EXPECT_EQ(tavo_test::ListFiles(root_), ExpectedFiles(entries_, 2));
  // The missing folder shows that the data is checked before anything is created for the entry.
  EXPECT_FALSE(fs::exists(root_ / "bin/data"));
}

TEST_F(ExtractEntriesTest, EntryFaultsEndTheRunBeforeTheirFile) {
  // The third entry's name would leave the folder; the folder is one level
  // down so that a wrong write would still land inside the scratch space.
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    ImageFault fault;
  };
  const Case cases[] = {
      {"unsafe name", {{"a.txt", {'a'}}, {"b.txt", {'b'}}, {"..\\c.txt", {'c'}}},
       ImageFault::NameUnsafe},
      {"drive name", {{"a.txt", {'a'}}, {"b.txt", {'b'}}, {"C:c.txt", {'c'}}},
       ImageFault::NameUnsafe},
      {"absolute name", {{"a.txt", {'a'}}, {"b.txt", {'b'}}, {"\\c.txt", {'c'}}},
       ImageFault::NameUnsafe},
  };
  for (const Case& c : cases) {
    tavo_test::TempFolder temp;
    tavo_test::ByteCount meter;
    const auto image = tavo_test::BuildTestImage(c.entries);
    // The temporary prefix string lives until the end of this full expression, so its pointer
    // stays valid during the call.
    const tavo::ExtractReport report = tavo::ExtractImageEntries(
        image.bytes.data(), image.size(), (temp.Prefix() + "w\\").c_str(), meter);
    EXPECT_EQ(report.outcome, ExtractOutcome::DataError) << c.what;
    EXPECT_EQ(report.fault, c.fault) << c.what;
    EXPECT_EQ(report.filesWritten, 2u) << c.what;
    EXPECT_EQ(tavo_test::ListFiles(temp.path() / "w"), ExpectedFiles(c.entries, 2)) << c.what;
    // Counts from one level above the target, so "..\c.txt" written beside "w" would make three.
    EXPECT_EQ(tavo_test::ListFiles(temp.path()).size(), 2u) << c.what;
  }
}

TEST_F(ExtractEntriesTest, HeaderFaultWritesNothing) {
  struct Case {
    const char* what;
    std::uint32_t offset;  // byte to damage; size cut when past the header
    std::uint32_t size;
    ImageFault fault;
  };
  const Case cases[] = {
      {"signature", 10, image_.size(), ImageFault::Signature},
      {"signature's zero", 25, image_.size(), ImageFault::Signature},
      {"header checksum", 0, image_.size(), ImageFault::HeaderCrc},
      {"table byte", image_.tableOffset + 30, image_.size(), ImageFault::TableCrc},
      {"too short", 0xFFFFFFFFu, 40, ImageFault::TooShort},
      {"cut inside the data", 0xFFFFFFFFu, image_.size() - 1, ImageFault::TableOutside},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's damage from causing the next one's fault.
    Bytes bytes = image_.bytes;
    // The offset 0xFFFFFFFF means that no byte is changed and only the size passed on is cut.
    if (c.offset != 0xFFFFFFFFu) bytes[c.offset] ^= 0x01;
    const tavo::ExtractReport report =
        tavo::ExtractImageEntries(bytes.data(), c.size, prefix_.c_str(), meter_);
    EXPECT_EQ(report.outcome, ExtractOutcome::DataError) << c.what;
    EXPECT_EQ(report.fault, c.fault) << c.what;
    EXPECT_EQ(report.filesWritten, 0u) << c.what;
    // Not even the work folder may appear, which also lets the cases share one scratch folder.
    EXPECT_TRUE(fs::is_empty(temp_.path())) << c.what;
  }
  EXPECT_EQ(meter_.total, 0u);
}

TEST_F(ExtractEntriesTest, WalkFaultAfterSomeFiles) {
  // The terminator moved out of the checksummed table: every entry is
  // written, then the walk refuses the end.
  Bytes bytes = image_.bytes;
  tavo::WriteLe32(bytes.data() + tavo::kTableSizeOffset, image_.tableSize - 4);
  // The shortened size would otherwise fail a checksum first, and the walk would never start.
  tavo_test::SealTableAndHeader(bytes);
  const tavo::ExtractReport report = Extract(bytes);
  EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(report.fault, ImageFault::EntryOutside);
  EXPECT_EQ(report.filesWritten, entries_.size());
}

TEST_F(ExtractEntriesTest, WriteFailureNamesThePath) {
  // A file stands where the third entry needs its folder.
  fs::create_directories(root_ / "bin");
  tavo_test::WriteFileBytes(root_ / "bin/data", {'!'});
  const tavo::ExtractReport report = Extract(image_.bytes);
  EXPECT_EQ(report.outcome, ExtractOutcome::WriteError);
  EXPECT_EQ(report.fault, ImageFault::None);
  EXPECT_EQ(std::string(report.path), prefix_ + "bin\\data\\table.dat");
  EXPECT_EQ(report.filesWritten, 2u);
  EXPECT_FALSE(fs::exists(root_ / "empty.txt"));
}

TEST_F(ExtractEntriesTest, PrefixAndNameMustFitThePathBuffer) {
  // A prefix that leaves room for "Setup.cfg" but not for "bin\tool.exe".
  std::string prefix = temp_.Prefix();
  // One place is kept for the ending zero, so prefix plus "Setup.cfg" fills the buffer exactly;
  // "bin\tool.exe" is three characters longer.
  const std::size_t target = tavo::kPathBufferSize - 1 - entries_[0].name.size();
  while (prefix.size() + 101 + 10 < target) prefix += std::string(100, 'p') + '\\';
  // Folder names are kept short because file systems limit a single name. With 300 characters to
  // fill, the loop adds 101 twice, and the last 98 become 97 letters and a backslash.
  prefix += std::string(target - prefix.size() - 1, 'q') + '\\';
  ASSERT_EQ(prefix.size() + entries_[0].name.size(), tavo::kPathBufferSize - 1);

  const tavo::ExtractReport report = tavo::ExtractImageEntries(
      image_.bytes.data(), image_.size(), prefix.c_str(), meter_);
  EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(report.fault, ImageFault::NameTooLong);
  EXPECT_EQ(report.filesWritten, 1u);

  // A prefix that fills the buffer alone writes nothing.
  const std::string full(tavo::kPathBufferSize, 'p');
  const tavo::ExtractReport refused = tavo::ExtractImageEntries(
      image_.bytes.data(), image_.size(), full.c_str(), meter_);
  EXPECT_EQ(refused.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(refused.filesWritten, 0u);
}

// The caller's check may name another spelling for an entry (the tools
// write a name that repeats an earlier one but for case where Windows
// would); the file is written, and reported, under that spelling.
TEST_F(ExtractEntriesTest, ExtraCheckMayRespellAnEntry) {
  const std::string respelled = "BIN\\Tool.exe";
  std::vector<std::string> paths;
  const auto respell = [&](tavo::ImageEntry& entry) {
    // Only the pointer is replaced, so respelled must outlive the extraction.
    if (std::string(entry.name) == "bin\\tool.exe") entry.name = respelled.c_str();
    return ImageFault::None;
  };
  const tavo::ExtractReport report = tavo::ExtractImageEntries(
      image_.bytes.data(), image_.size(), prefix_.c_str(), meter_,
      [&](const tavo::ImageEntry&, const char* path) {
        paths.emplace_back(path);
        return true;
      },
      respell);
  EXPECT_EQ(report.outcome, ExtractOutcome::Completed);
  ASSERT_EQ(paths.size(), entries_.size());
  EXPECT_EQ(paths[1], prefix_ + respelled);
  EXPECT_EQ(tavo_test::ReadFileBytes(root_ / "BIN/Tool.exe"), entries_[1].data);
  // This tells the two spellings apart only where file names are case-sensitive.
  EXPECT_FALSE(fs::exists(root_ / "bin/tool.exe"));
}

TEST_F(ExtractEntriesTest, EmptyTableCompletesWithNothingWritten) {
  const auto empty = tavo_test::BuildTestImage({});
  const tavo::ExtractReport report = Extract(empty.bytes);
  EXPECT_EQ(report.outcome, ExtractOutcome::Completed);
  EXPECT_EQ(report.filesWritten, 0u);
  EXPECT_TRUE(fs::is_empty(temp_.path()));
}

}  // namespace
