/*
 * Checks the unpacking and extraction code against files in the golden folder. A payload record is
 * read into a view, unpacked into an image in memory, and that image is extracted into a temporary
 * folder. The image and the files are then compared with the stored ones. One progress meter can
 * follow both stages, so its total covers the image bytes plus the bytes of the files. The damaged
 * cases still unpack, and have to be refused by the extraction stage with the right fault.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/extract_entries.h"
#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "progress/progress_meter.h"
#include "test_support.h"
#include "unpack/unpack_payload.h"

namespace {

namespace fs = std::filesystem;
using tavo::ExtractOutcome;
using tavo::ImageFault;
using tavo::PayloadFault;
using tavo_test::Bytes;

const fs::path kGolden = TAVO_GOLDEN_DIR;

// Builds a record with two little-endian sizes, the packed one at offset 0 and the unpacked one at
// offset 4, followed by filler bytes. The sizes are written as given and need not match the
// filler: Record(6, 100, 5) is 13 bytes long but claims 6 packed bytes where 5 follow.
Bytes Record(std::uint32_t packedSize, std::uint32_t unpackedSize, std::size_t bytesPresent) {
  Bytes record(8 + bytesPresent, 0xAB);
  tavo::WriteLe32(record.data(), packedSize);
  tavo::WriteLe32(record.data() + 4, unpackedSize);
  return record;
}

TEST(PackedPayloadTest, ReadsTheRecord) {
  struct Case {
    const char* what;
    Bytes record;
    PayloadFault fault;
  };
  // The packed size must be exactly the record length minus 8, so both one more and one less are
  // refused. The unpacked size is accepted from 52 up to 0x7FFFFFFF, and both ends are tested
  // together with their outer neighbours.
  const Case cases[] = {
      {"empty", {}, PayloadFault::TooShort},
      {"seven bytes", Bytes(7, 0), PayloadFault::TooShort},
      {"valid", Record(5, 100, 5), PayloadFault::None},
      {"no packed bytes", Record(0, 52, 0), PayloadFault::None},
      {"packed size one too big", Record(6, 100, 5), PayloadFault::PackedSizeWrong},
      {"packed size one too small", Record(4, 100, 5), PayloadFault::PackedSizeWrong},
      {"packed size near 4 GiB", Record(0xFFFFFFFFu, 100, 5), PayloadFault::PackedSizeWrong},
      {"unpacked 51", Record(3, 51, 3), PayloadFault::UnpackedSizeWrong},
      {"unpacked 0", Record(3, 0, 3), PayloadFault::UnpackedSizeWrong},
      {"unpacked 52", Record(3, 52, 3), PayloadFault::None},
      {"unpacked 0x7FFFFFFF", Record(3, 0x7FFFFFFFu, 3), PayloadFault::None},
      {"unpacked 0x80000000", Record(3, 0x80000000u, 3), PayloadFault::UnpackedSizeWrong},
      {"unpacked 0xFFFFFFFF", Record(3, 0xFFFFFFFFu, 3), PayloadFault::UnpackedSizeWrong},
  };
  for (const Case& c : cases) {
    tavo::PackedPayloadView view;
    EXPECT_EQ(tavo::ReadPackedPayload(c.record.data(), c.record.size(), view), c.fault) << c.what;
    if (c.fault == PayloadFault::None) {
      EXPECT_EQ(view.packedSize, c.record.size() - 8) << c.what;
      EXPECT_EQ(view.unpackedSize, tavo::ReadLe32(c.record.data() + 4)) << c.what;
      // The view points into the caller's record instead of holding a copy, so the record has to
      // outlive it.
      EXPECT_EQ(view.packedBytes, c.record.data() + 8) << c.what;
    }
  }
}

// Reads NAME.payload and unpacks it into an image of its recorded size; when
// a meter is given, it is set up for the image and counts the unpacking.
Bytes UnpackGolden(const std::string& name, tavo::ProgressMeter* meter = nullptr) {
  const Bytes payload = tavo_test::ReadFileBytes(kGolden / (name + ".payload"));
  tavo::PackedPayloadView view;
  const PayloadFault fault = tavo::ReadPackedPayload(payload.data(), payload.size(), view);
  // A fatal ASSERT cannot be used in a function that returns a value, so the failure is noted here
  // and the next line leaves with an empty image, which callers can test for.
  EXPECT_EQ(fault, PayloadFault::None) << tavo::DescribePayloadFault(fault);
  if (fault != PayloadFault::None) return {};
  Bytes image(view.unpackedSize);
  // The meter has to be set up before the unpacking starts, since the callback below adds to it
  // from the first report on.
  if (meter != nullptr) tavo::SetUpMeter(*meter, tavo::ExtractionWork(view.unpackedSize), {});
  // The lambda captures nothing and gets the meter through the context pointer; with a null meter
  // the counts are dropped.
  const tavo::OutputReport counted{
      [](void* context, const std::uint8_t*, std::uint32_t count) {
        if (context != nullptr) tavo::AddProgress(*static_cast<tavo::ProgressMeter*>(context), count);
      },
      meter};
  EXPECT_EQ(tavo::UnpackPayload(view.packedBytes, view.packedBytes + view.packedSize,
                                image.data(), image.data() + image.size(), counted),
            1);
  if (meter != nullptr) {
    EXPECT_EQ(meter->doneBytes, view.unpackedSize) << "bytes counted while unpacking";
  }
  return image;
}

// Adds the extracted bytes to the meter as it stands, without setting it up again, so counts from
// an earlier unpacking remain in the total.
tavo::ExtractReport ExtractInto(const Bytes& image, const tavo_test::TempFolder& folder,
                                tavo::ProgressMeter& meter) {
  const auto counted = [&meter](std::uint32_t bytes) { tavo::AddProgress(meter, bytes); };
  return tavo::ExtractImageEntries(image.data(), static_cast<std::uint32_t>(image.size()),
                                   folder.Prefix().c_str(), counted);
}

class GoldenPayloadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenPayloadTest, UnpacksToTheImageAndExtractsTheFiles) {
  const std::string name = GetParam();
  tavo::ProgressMeter meter;
  const Bytes image = UnpackGolden(name, &meter);
  const Bytes expected = tavo_test::ReadFileBytes(kGolden / (name + ".image"));
  // Has to be fatal: the loop below is bounded by the image's size alone and would read past the
  // end of a shorter expected image.
  ASSERT_EQ(image.size(), expected.size());
  // Locate the first difference rather than dumping megabytes.
  std::size_t firstDifference = 0;
  while (firstDifference < image.size() && image[firstDifference] == expected[firstDifference])
    ++firstDifference;
  ASSERT_EQ(firstDifference, image.size()) << "the unpacked image differs from " << name
                                           << ".image first at offset " << firstDifference;

  tavo_test::TempFolder folder;
  const tavo::ExtractReport report = ExtractInto(image, folder, meter);
  EXPECT_EQ(report.outcome, ExtractOutcome::Completed) << tavo::DescribeImageFault(report.fault);

  const auto written = tavo_test::ListFiles(folder.path());
  const auto wanted = tavo_test::GoldenFiles(kGolden, name);
  EXPECT_EQ(report.filesWritten, wanted.size());
  // Fatal for the same reason, as the loop indexes both lists with one counter. Files are paired
  // by position, so both lists must come in the same order.
  ASSERT_EQ(written.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_EQ(written[i].first, wanted[i].first);
    // Compared inside EXPECT_TRUE so that a mismatch names the file without printing its whole
    // contents.
    EXPECT_TRUE(written[i].second == wanted[i].second) << "contents of " << wanted[i].first;
  }
  // The meter counted the image once and every file's bytes once more.
  std::uint64_t fileBytes = 0;
  for (const auto& file : wanted) fileBytes += file.second.size();
  EXPECT_EQ(meter.doneBytes, image.size() + fileBytes);
  EXPECT_LE(meter.doneBytes, meter.expectedBytes);
}

// Each value is both the stem of the golden file names and the suffix of the test name, so a new
// one must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenPayloadTest,
                         ::testing::Values("big_wrap", "many_tables_keep", "nested_folders",
                                           "one_small_text", "texts", "wav_mm2"),
                         [](const auto& info) { return std::string(info.param); });

TEST(GoldenDamagedTest, DataChecksumOfTheThirdFile) {
  const Bytes image = UnpackGolden("dmg_data_crc");
  ASSERT_FALSE(image.empty());
  tavo_test::TempFolder folder;
  tavo::ProgressMeter meter;
  const tavo::ExtractReport report = ExtractInto(image, folder, meter);
  EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(report.fault, ImageFault::DataCrc);
  // Files ahead of the damaged one stay on disk; extraction is not rolled back.
  EXPECT_EQ(report.filesWritten, 2u);

  // Exactly the first two entries' files, with their bytes from the image.
  tavo::ImageHeader header;
  // The header filled in here is what the entry walk starts from, so this check has to come first.
  ASSERT_EQ(tavo::CheckImageHeader(image.data(), static_cast<std::uint32_t>(image.size()),
                                   header),
            ImageFault::None);
  tavo::EntryWalk walk =
      tavo::StartEntryWalk(image.data(), static_cast<std::uint32_t>(image.size()), header);
  std::vector<std::pair<std::string, Bytes>> expected;
  for (int i = 0; i < 2; ++i) {
    tavo::ImageEntry entry;
    bool atEnd = false;
    ASSERT_EQ(tavo::NextEntry(walk, entry, atEnd), ImageFault::None);
    ASSERT_FALSE(atEnd);
    // Entry names separate folders with backslashes, while the listing of the written files uses
    // forward slashes.
    std::string host = entry.name;
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    // The data offset counts from the start of the image: offset 100 with size 20 takes bytes 100
    // to 119.
    expected.emplace_back(host, Bytes(image.begin() + entry.dataOffset,
                                      image.begin() + entry.dataOffset + entry.dataSize));
  }
  // The walk yields entries in image order, which need not be the path order of the listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tavo_test::ListFiles(folder.path()), expected);
}

// The payload itself unpacks without a fault; the damage sits in the image and is found before a
// file or folder is created.
TEST(GoldenDamagedTest, SignatureZeroByte) {
  const Bytes image = UnpackGolden("dmg_signature_nul");
  ASSERT_FALSE(image.empty());
  tavo_test::TempFolder folder;
  tavo::ProgressMeter meter;
  const tavo::ExtractReport report = ExtractInto(image, folder, meter);
  EXPECT_EQ(report.outcome, ExtractOutcome::DataError);
  EXPECT_EQ(report.fault, ImageFault::Signature);
  EXPECT_EQ(report.filesWritten, 0u);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
