/*
 * Builds small valid images, changes chosen bytes and asserts which fault the image reader
 * reports. CheckWholeImage drives that reader: CheckImageHeader fills a header, StartEntryWalk and
 * NextEntry step through the table, and CheckEntry judges the entry just read. Its result holds
 * the fault, the step that found it and how many entries had passed, so a right fault raised in a
 * wrong place still fails a test. A change meant for a later check must be sealed first, since a
 * stale checksum stops the reader earlier. The name rules are also tested directly, without an
 * image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/format_constants.h"
#include "payload/image_crc.h"
#include "payload/image_format.h"
#include "test_support.h"

namespace {

using tavo::ImageFault;
using tavo_test::Bytes;
using tavo_test::BuildTestImage;
using tavo_test::SealHeader;
using tavo_test::SealTableAndHeader;
using tavo_test::TestImage;

// Tells where CheckWholeImage stopped. Header covers a refusal by CheckImageHeader, Walk one by
// NextEntry and Entry one by CheckEntry; Done is set once the terminator is reached without a
// fault.
enum class Stage { Header, Walk, Entry, Done };

// Everything a reader does with an image: the header checks, the walk, and
// each entry's checks, stopping at the first fault.
struct FullCheck {
  ImageFault fault = ImageFault::None;
  Stage stage = Stage::Header;
  std::size_t entryIndex = 0;  // entries walked before the fault
  // Holds the entries that passed CheckEntry; one that fails is not added. The names in them point
  // into the image given to CheckWholeImage, so read them only while that buffer lives.
  std::vector<tavo::ImageEntry> entries;
  // Set when the walk is done; stays 0 after a fault.
  std::uint32_t terminatorPosition = 0;
};

// prefixLength is the number of characters taken to stand before a name in the path buffer. It is
// handed on to CheckEntry for its length rule, and the test of that rule passes its own values.
FullCheck CheckWholeImage(const Bytes& image, std::uint32_t prefixLength = 24) {
  FullCheck result;
  tavo::ImageHeader header;
  result.fault =
      tavo::CheckImageHeader(image.data(), static_cast<std::uint32_t>(image.size()), header);
  if (result.fault != ImageFault::None) return result;

  // Reached with a header that passed, so the table's bounds have already been compared with the
  // image size.
  tavo::EntryWalk walk =
      tavo::StartEntryWalk(image.data(), static_cast<std::uint32_t>(image.size()), header);
  // A walk that does not advance would loop forever; the bound turns that into a test failure. It
  // must stay above the number of entries in the images built here.
  for (int guard = 0; guard < 10000; ++guard) {
    tavo::ImageEntry entry;
    // Starts as true, so a NextEntry that left it unset would end the walk early and show up as
    // missing entries.
    bool atEnd = true;
    // Taken before the read, so it names the entry being worked on whether the reading or the
    // checking fails: after two accepted entries, a fault in the third gives 2.
    result.entryIndex = result.entries.size();
    result.stage = Stage::Walk;
    result.fault = tavo::NextEntry(walk, entry, atEnd);
    if (result.fault != ImageFault::None) return result;
    if (atEnd) {
      result.stage = Stage::Done;
      // At the end NextEntry leaves the terminator's own position in entry, which does not go into
      // the list.
      result.terminatorPosition = entry.position;
      return result;
    }
    result.stage = Stage::Entry;
    result.fault = tavo::CheckEntry(walk, entry, prefixLength);
    if (result.fault != ImageFault::None) return result;
    result.entries.push_back(entry);
  }
  ADD_FAILURE() << "the walk does not end";
  return result;
}

class ImageFormatTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each begins with an unchanged image.
  // The tests change copies of its bytes.
  TestImage image_ = BuildTestImage(tavo_test::SmallEntries());
};

TEST_F(ImageFormatTest, ValidImagePassesAndWalksToTheTerminator) {
  const auto expected = tavo_test::SmallEntries();
  tavo::ImageHeader header;
  ASSERT_EQ(tavo::CheckImageHeader(image_.bytes.data(), image_.size(), header),
            ImageFault::None);
  EXPECT_EQ(header.tableOffset, image_.tableOffset);
  EXPECT_EQ(header.tableSize, image_.tableSize);
  // Nothing follows the data in a built image, so dataEnd equals its size.
  EXPECT_EQ(header.dataEnd, image_.size());
  EXPECT_EQ(header.headerCrc, image_.Word(tavo::kHeaderCrcOffset));
  EXPECT_EQ(header.tableCrc, image_.Word(tavo::kTableCrcOffset));

  const FullCheck check = CheckWholeImage(image_.bytes);
  ASSERT_EQ(check.fault, ImageFault::None);
  EXPECT_EQ(check.stage, Stage::Done);
  // ASSERT, because the loop below indexes check.entries with positions from expected.
  ASSERT_EQ(check.entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = check.entries[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(entry.name, expected[i].name.c_str());
    EXPECT_EQ(entry.position, image_.entryPositions[i]);
    // The name area counts the closing 0: a name of six characters takes 7 bytes.
    EXPECT_EQ(entry.nameAreaSize, expected[i].name.size() + 1);
    EXPECT_EQ(entry.dataSize, expected[i].data.size());
    EXPECT_EQ(entry.dataOffset, image_.dataOffsets[i]);
    EXPECT_EQ(entry.dataCrc,
              tavo_test::ImageCrc(expected[i].data.data(), expected[i].data.size()));
    // The name points into the image itself.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(entry.name),
              image_.bytes.data() + entry.position + tavo::kEntryFixedSize);
  }
  // The terminator is the table's last 4-byte word, right behind the last entry.
  EXPECT_EQ(check.terminatorPosition, image_.tableOffset + image_.tableSize - 4);
}

// A table without entries is just its zero terminator word. The first NextEntry call already ends
// the walk, and the terminator stands at tableOffset itself.
TEST_F(ImageFormatTest, EmptyTableIsValid) {
  const TestImage empty = BuildTestImage({});
  ASSERT_EQ(empty.Word(empty.tableOffset), 0u);
  const FullCheck check = CheckWholeImage(empty.bytes);
  EXPECT_EQ(check.fault, ImageFault::None);
  EXPECT_EQ(check.stage, Stage::Done);
  EXPECT_TRUE(check.entries.empty());
  EXPECT_EQ(check.terminatorPosition, empty.tableOffset);
}

// The signature includes its closing 0. Comparing the text alone would miss a change at offset 25,
// such as the 0 becoming 1 or a space.
TEST_F(ImageFormatTest, SignatureIsCheckedWithItsZeroByte) {
  struct Case {
    std::uint32_t offset;
    std::uint8_t value;
  };
  // Offset 25 is the 0 after the text; the others are inside the text.
  for (const Case c : {Case{25, 1}, Case{25, ' '}, Case{4, 't'}, Case{24, 'E'}, Case{14, 0}}) {
    Bytes bytes = image_.bytes;
    bytes[c.offset] = c.value;
    SealHeader(bytes);  // a matching header checksum must not help
    EXPECT_EQ(CheckWholeImage(bytes).fault, ImageFault::Signature) << "offset " << c.offset;
  }
}

// The reader gives bytes 26 to 31 and 48 to 51 no meaning, but the header checksum covers them. A
// change there fails with HeaderCrc until the header is sealed again, and then passes.
TEST_F(ImageFormatTest, UninterpretedHeaderBytesAreFreeWhenTheChecksumMatches) {
  std::vector<std::uint32_t> freeOffsets = {26, 27, 28, 29, 30, 31, 48, 49, 50, 51};
  for (const std::uint32_t offset : freeOffsets) {
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
      Bytes bytes = image_.bytes;
      bytes[offset] = value;
      // The value may equal the byte already there, and then the old checksum still matches; a
      // fault is expected just for real changes.
      const bool changed = bytes[offset] != image_.bytes[offset];
      if (changed) {
        EXPECT_EQ(CheckWholeImage(bytes).fault, ImageFault::HeaderCrc) << "offset " << offset;
      }
      SealHeader(bytes);
      EXPECT_EQ(CheckWholeImage(bytes).fault, ImageFault::None) << "offset " << offset;
    }
  }
  // All of them at once.
  Bytes bytes = image_.bytes;
  for (const std::uint32_t offset : freeOffsets) bytes[offset] = static_cast<std::uint8_t>(offset);
  SealHeader(bytes);
  EXPECT_EQ(CheckWholeImage(bytes).fault, ImageFault::None);
}

// Nothing is sealed again here, so the stored checksums still describe the old bytes. The expected
// faults also fix the order of the checks: a changed signature byte must come back as Signature
// and not as HeaderCrc.
TEST_F(ImageFormatTest, EverySingleByteChangeIsCaught) {
  const auto entries = tavo_test::SmallEntries();
  const std::uint32_t tableEnd = image_.tableOffset + image_.tableSize;
  ASSERT_EQ(tableEnd, image_.dataOffsets[0]);  // header, table and data leave no gaps

  for (std::uint32_t offset = 0; offset < image_.size(); ++offset) {
    // Which check must notice, and for data at which entry.
    ImageFault expected;
    // Table changes keep this stage too, because CheckImageHeader verifies the table's checksum. A
    // change in entry data is the one that gets as far as CheckEntry.
    Stage stage = Stage::Header;
    std::size_t entryIndex = 0;
    if (offset >= tavo::kImageSignatureOffset &&
        offset < tavo::kImageSignatureOffset + tavo::kImageSignatureSize) {
      expected = ImageFault::Signature;
    } else if (offset < tavo::kImageHeaderSize) {
      // This takes in the stored checksums as well. A changed table checksum field gives HeaderCrc
      // and not TableCrc, since the header is verified first.
      expected = ImageFault::HeaderCrc;
    } else if (offset < tableEnd) {
      expected = ImageFault::TableCrc;
    } else {
      expected = ImageFault::DataCrc;
      stage = Stage::Entry;
      // Finds the entry whose data holds the offset. The loop relies on the data areas covering
      // all bytes behind the table; an entry with empty data matches no offset and is passed over.
      while (!(offset >= image_.dataOffsets[entryIndex] &&
               offset < image_.dataOffsets[entryIndex] + entries[entryIndex].data.size()))
        ++entryIndex;
    }
    // The lowest bit, the highest bit and all eight. XOR with a nonzero mask is bound to change
    // the byte.
    for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Bytes bytes = image_.bytes;
      bytes[offset] ^= mask;
      const FullCheck check = CheckWholeImage(bytes);
      EXPECT_EQ(check.fault, expected) << "offset " << offset << " mask " << int{mask};
      EXPECT_EQ(check.stage, stage) << "offset " << offset << " mask " << int{mask};
      if (stage == Stage::Entry) {
        EXPECT_EQ(check.entryIndex, entryIndex) << "offset " << offset;
      }
    }
  }
}

// The full buffer stays behind the pointer while a smaller size is passed, so the reader has to go
// by the size alone. 26 bytes hold the whole signature and are still too few.
TEST_F(ImageFormatTest, ImageShorterThanTheHeader) {
  for (const std::uint32_t size : {0u, 1u, 4u, 26u, 51u}) {
    tavo::ImageHeader header;
    EXPECT_EQ(tavo::CheckImageHeader(image_.bytes.data(), size, header), ImageFault::TooShort)
        << "size " << size;
  }
  // The whole header but nothing behind it: the table is missing.
  const Bytes headerOnly(image_.bytes.begin(), image_.bytes.begin() + tavo::kImageHeaderSize);
  // These bytes are those of the valid header, so signature and header checksum pass and the
  // absent table is the first thing found.
  EXPECT_EQ(CheckWholeImage(headerOnly).fault, ImageFault::TableOutside);
}

// Calls CheckImageHeader alone, because a header that passes need not have a table that can be
// walked: an empty table at the image's end has no room for its terminator.
TEST_F(ImageFormatTest, TableAndDataEndMustLieInsideTheImage) {
  const std::uint32_t size = image_.size();
  struct Case {
    const char* what;
    std::uint32_t tableOffset;
    std::uint32_t tableSize;
    std::uint32_t dataEnd;
    ImageFault expected;
  };
  const std::uint32_t to = image_.tableOffset;
  const std::uint32_t ts = image_.tableSize;
  // The wrapping rows would fool a check that adds in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and
  // to + 0xFFFFFFFF gives to - 1. Both sums look like ends inside the image.
  const Case cases[] = {
      {"as built", to, ts, size, ImageFault::None},
      {"table reaching the last byte", to, size - to, size, ImageFault::None},
      {"table one byte past the end", to, size - to + 1, size, ImageFault::TableOutside},
      {"table starting past the end", size + 1, 0, size, ImageFault::TableOutside},
      {"empty table exactly at the end", size, 0, size, ImageFault::None},  // header passes
      {"offset + size wraps 32 bits", 0xFFFFFFF0u, 0x20, size, ImageFault::TableOutside},
      {"size + offset wraps 32 bits", to, 0xFFFFFFFFu, size, ImageFault::TableOutside},
      {"dataEnd at the end", to, ts, size, ImageFault::None},
      {"dataEnd one past the end", to, ts, size + 1, ImageFault::TableOutside},
      {"dataEnd far away", to, ts, 0xFFFFFFFFu, ImageFault::TableOutside},
  };
  for (const Case& c : cases) {
    Bytes bytes = image_.bytes;
    tavo::WriteLe32(bytes.data() + tavo::kTableOffsetOffset, c.tableOffset);
    tavo::WriteLe32(bytes.data() + tavo::kTableSizeOffset, c.tableSize);
    tavo::WriteLe32(bytes.data() + tavo::kDataEndOffset, c.dataEnd);
    // An accepted row needs a table checksum over its new extent, or TableCrc would be reported.
    // For the refused rows the header alone is sealed, since their table may reach outside the
    // buffer and could not be summed; where just dataEnd is wrong, the old table checksum still
    // holds.
    if (c.expected == ImageFault::None) {
      SealTableAndHeader(bytes);
    } else {
      SealHeader(bytes);
    }
    tavo::ImageHeader header;
    EXPECT_EQ(tavo::CheckImageHeader(bytes.data(), size, header), c.expected) << c.what;
  }
}

// Stretches the table over the entry data up to the image's end. The walk stops at the zero
// terminator and not at tableSize, so the data bytes behind it are not taken for entries and the
// count stays the same.
TEST_F(ImageFormatTest, TableReachingToTheEndStillWalks) {
  Bytes bytes = image_.bytes;
  tavo::WriteLe32(bytes.data() + tavo::kTableSizeOffset, image_.size() - image_.tableOffset);
  SealTableAndHeader(bytes);
  const FullCheck check = CheckWholeImage(bytes);
  EXPECT_EQ(check.fault, ImageFault::None);
  EXPECT_EQ(check.entries.size(), tavo_test::SmallEntries().size());
}

// Shrinks tableSize and leaves the bytes where they are. What lies past the table can still be
// read, so the stated size is the one thing that can stop the walk.
TEST_F(ImageFormatTest, EntriesAndTerminatorMustLieInsideTheTable) {
  const std::size_t count = image_.entryPositions.size();
  // The 4-byte terminator closes the table, so the last entry ends 4 bytes before the table does.
  const std::uint32_t lastEntryEnd = image_.tableOffset + image_.tableSize - 4;
  struct Case {
    const char* what;
    std::uint32_t tableSize;
    std::size_t faultAtEntry;
  };
  // faultAtEntry is the number of entries read in full before the cut. With three entries, a cut
  // terminator would give 3 and a cut in the last entry 2; a table of 0 or 3 bytes cannot hold the
  // first 4-byte word and gives 0.
  const Case cases[] = {
      {"terminator one byte outside", image_.tableSize - 1, count},
      {"terminator wholly outside", image_.tableSize - 4, count},
      {"last entry's name cut", lastEntryEnd - 1 - image_.tableOffset, count - 1},
      {"last entry's fixed part cut",
       image_.entryPositions[count - 1] + 10 - image_.tableOffset, count - 1},
      {"first word outside an empty table", 0, 0},
      {"first word cut", 3, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = image_.bytes;
    tavo::WriteLe32(bytes.data() + tavo::kTableSizeOffset, c.tableSize);
    // The smaller table gets its own checksum, so the header checks pass and the walk is reached.
    SealTableAndHeader(bytes);
    const FullCheck check = CheckWholeImage(bytes);
    EXPECT_EQ(check.fault, ImageFault::EntryOutside) << c.what;
    EXPECT_EQ(check.stage, Stage::Walk) << c.what;
    EXPECT_EQ(check.entryIndex, c.faultAtEntry) << c.what;
  }
}

// Added in 32 bits, such a size would wrap: 0xFFFFFFE8 acts like minus 24 and 0xFFFFFFFF like
// minus 1, so the entry would seem to end inside the table or even before its own start.
// 0x80000000 is the plain case, too large without wrapping.
TEST_F(ImageFormatTest, HugeNameAreaDoesNotWrapIntoTheTable) {
  for (const std::uint32_t nameArea : {0xFFFFFFFFu, 0xFFFFFFE8u, 0xFFFFFFE0u, 0x80000000u}) {
    Bytes bytes = image_.bytes;
    // Entry 1 is changed and not entry 0, so one good entry is walked before the fault.
    tavo::WriteLe32(bytes.data() + image_.entryPositions[1] + tavo::kEntryNameAreaSize, nameArea);
    SealTableAndHeader(bytes);
    const FullCheck check = CheckWholeImage(bytes);
    EXPECT_EQ(check.fault, ImageFault::EntryOutside) << nameArea;
    EXPECT_EQ(check.entryIndex, 1u) << nameArea;
  }
}

// Overwrites the closing 0 of the last name and keeps the area's size. The next 0 byte belongs to
// the terminator, still inside the table, so the search for the 0 must end with the name area and
// not with the table.
TEST_F(ImageFormatTest, NameAreaWithoutZero) {
  Bytes bytes = image_.bytes;
  const std::size_t last = image_.entryPositions.size() - 1;
  // Steps back over the 4-byte terminator and one byte more.
  const std::uint32_t nulAt = image_.tableOffset + image_.tableSize - 4 - 1;
  ASSERT_EQ(bytes[nulAt], 0);
  bytes[nulAt] = 'x';
  SealTableAndHeader(bytes);
  const FullCheck check = CheckWholeImage(bytes);
  EXPECT_EQ(check.fault, ImageFault::NameUnterminated);
  EXPECT_EQ(check.stage, Stage::Walk);
  EXPECT_EQ(check.entryIndex, last);
}

// The first rule a name breaks is the reason the packer gives for refusing it.
TEST(IsSafeEntryNameTest, Names) {
  using Fault = tavo::EntryNameFault;
  struct Case {
    const char* name;
    Fault fault;
  };
  // A name is split at its backslashes and judged from the left. ".." is ParentFolder although it
  // also ends with a dot, while "..." is no parent folder and falls to the rule on trailing dots.
  // An empty part, as behind a trailing backslash or between two of them, counts as NotRelative.
  const Case cases[] = {
      {"a\\b.txt", Fault::None},
      {"..a", Fault::None},
      {"a..b", Fault::None},
      // Windows drops a part's trailing dots and spaces: "... " could become "..".
      {"a..", Fault::EndsWithDotOrSpace},
      {".", Fault::EndsWithDotOrSpace},
      {"...", Fault::EndsWithDotOrSpace},
      {".. \\x", Fault::EndsWithDotOrSpace},
      {"a\\b \\c", Fault::EndsWithDotOrSpace},
      {"file", Fault::None},
      {"deep\\er\\still\\file.bin", Fault::None},
      {"with space\\file name.txt", Fault::None},
      {"\\x", Fault::NotRelative},
      {"\\", Fault::NotRelative},
      {"C:x", Fault::NotRelative},
      {"C:\\x", Fault::NotRelative},
      {"a\\b:stream", Fault::NotRelative},
      {":", Fault::NotRelative},
      {"a\\..\\b", Fault::ParentFolder},
      {"..", Fault::ParentFolder},
      {"..\\x", Fault::ParentFolder},
      {"x\\..", Fault::ParentFolder},
      {"a\\\\b", Fault::NotRelative},
      {"a/b", Fault::NotRelative},
      {"/x", Fault::NotRelative},
      {"", Fault::NotRelative},
      {"a\\", Fault::NotRelative},
      // The first fault from the left is the one told.
      {"con\\..", Fault::DeviceName},
      // Device names open the device, not a file, in any folder and case,
      // whatever extension follows and with spaces before it ignored.
      {"CON", Fault::DeviceName},
      {"con", Fault::DeviceName},
      {"Nul.txt", Fault::DeviceName},
      {"aux.tar.gz", Fault::DeviceName},
      {"dir\\PRN", Fault::DeviceName},
      {"dir\\com1\\file.txt", Fault::DeviceName},
      {"a\\b\\LpT9.log", Fault::DeviceName},
      {"COM0", Fault::DeviceName},
      {"lpt0.dat", Fault::DeviceName},
      {"NUL .txt", Fault::DeviceName},
      {"com\xB9", Fault::DeviceName},
      {"LPT\xB3.x", Fault::DeviceName},
      {"conin$", Fault::DeviceName},
      {"CONOUT$.txt", Fault::DeviceName},
      // Longer or shorter stems, or the word inside a name, are ordinary names.
      {"con2", Fault::None},
      {"console.txt", Fault::None},
      {"xcon", Fault::None},
      {"com10", Fault::None},
      {"lpt", Fault::None},
      {"com", Fault::None},
      {"nul_file", Fault::None},
      {"auxiliary\\data", Fault::None},
      {".con", Fault::None},
      {"a\\CO N", Fault::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tavo::FindEntryNameFault(c.name), c.fault) << '"' << c.name << '"';
    // The yes-or-no form must agree with the detailed one: true exactly when there is no fault.
    EXPECT_EQ(tavo::IsSafeEntryName(c.name), c.fault == Fault::None) << '"' << c.name << '"';
  }
}

// The good first entry is accepted before the bad name is met, so the fault belongs to CheckEntry
// at index 1 and not to an earlier pass over the whole table.
TEST(CheckEntryTest, UnsafeNameIsRefusedBeforeItsData) {
  for (const char* name : {"..\\evil.txt", "C:evil", "a/b", "\\root.txt"}) {
    const TestImage image = BuildTestImage({{"ok.txt", {'1'}}, {name, {'2'}}});
    const FullCheck check = CheckWholeImage(image.bytes);
    EXPECT_EQ(check.fault, ImageFault::NameUnsafe) << name;
    EXPECT_EQ(check.stage, Stage::Entry) << name;
    EXPECT_EQ(check.entryIndex, 1u) << name;
  }
}

// Prefix, name and closing 0 share one buffer of kPathBufferSize bytes. Behind a prefix of 40, a
// name of kPathBufferSize - 41 characters fills it exactly, and one character more gives
// NameTooLong.
TEST(CheckEntryTest, NameMustFitThePathBufferBehindThePrefix) {
  for (const std::uint32_t prefix : {0u, 1u, 40u, 300u, 510u}) {
    const std::size_t fits = tavo::kPathBufferSize - 1 - prefix;  // leaves room for the 0
    for (const std::size_t length : {fits, fits + 1}) {
      // One repeated letter breaks no name rule, so the length alone decides.
      const TestImage image = BuildTestImage({{std::string(length, 'n'), {'d'}}});
      const FullCheck check = CheckWholeImage(image.bytes, prefix);
      EXPECT_EQ(check.fault, length == fits ? ImageFault::None : ImageFault::NameTooLong)
          << "prefix " << prefix << " name " << length;
    }
  }
  // A one-character name behind a 511-character prefix does not fit.
  const TestImage image = BuildTestImage({{"n", {'d'}}});
  EXPECT_EQ(CheckWholeImage(image.bytes, 511).fault, ImageFault::NameTooLong);
}

// Rewrites entry index's data fields and seals the table again.
Bytes WithEntryData(const TestImage& image, std::size_t index, std::uint32_t dataOffset,
                    std::uint32_t dataSize, std::uint32_t dataCrc) {
  // Works on a copy, so the caller's image can serve for further cases.
  Bytes bytes = image.bytes;
  std::uint8_t* p = bytes.data() + image.entryPositions[index];
  tavo::WriteLe32(p + tavo::kEntryDataOffset, dataOffset);
  tavo::WriteLe32(p + tavo::kEntryDataSize, dataSize);
  tavo::WriteLe32(p + tavo::kEntryDataCrc, dataCrc);
  // The entry's fields lie in the table, and the header stores the table's checksum, so both must
  // match again; otherwise the reader would stop before CheckEntry.
  SealTableAndHeader(bytes);
  return bytes;
}

// Entry data is bounded by the header's dataEnd and not by the image size. With dataEnd one byte
// short, the last data byte is still in the image and the entry is refused all the same.
TEST_F(ImageFormatTest, DataBoundsAgainstDataEnd) {
  const std::size_t last = image_.entryPositions.size() - 1;
  const std::uint32_t lastEnd = image_.size();  // the last entry's data ends the image
  const std::uint32_t lastSize = image_.size() - image_.dataOffsets[last];
  const std::uint32_t lastCrc = image_.Word(image_.entryPositions[last] + tavo::kEntryDataCrc);

  // dataEnd moved to exactly the end of the last entry's data, and one byte short.
  for (const std::uint32_t dataEnd : {lastEnd, lastEnd - 1}) {
    Bytes bytes = image_.bytes;
    tavo::WriteLe32(bytes.data() + tavo::kDataEndOffset, dataEnd);
    // dataEnd is a header field and the table is unchanged, so sealing the header is enough.
    SealHeader(bytes);
    const FullCheck check = CheckWholeImage(bytes);
    if (dataEnd == lastEnd) {
      EXPECT_EQ(check.fault, ImageFault::None);
    } else {
      EXPECT_EQ(check.fault, ImageFault::DataBounds);
      EXPECT_EQ(check.entryIndex, last);
    }
  }

  // One byte past, and sums that would wrap 32 bits into range.
  struct Case {
    const char* what;
    std::uint32_t dataOffset;
    std::uint32_t dataSize;
  };
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1 and 8 + 0xFFFFFFFC to 4, both below dataEnd. The last row
  // has size 0 and is still refused: the offset must not exceed dataEnd, even with no data to
  // read.
  const Case cases[] = {
      {"one byte past dataEnd", image_.dataOffsets[last] + 1, lastSize},
      {"offset near 4 GiB", 0xFFFFFFFFu, 2},
      {"size near 4 GiB", 8, 0xFFFFFFFCu},
      {"offset at dataEnd, one byte", lastEnd, 1},
      {"empty data past dataEnd", lastEnd + 1, 0},
  };
  for (const Case& c : cases) {
    const FullCheck check = CheckWholeImage(WithEntryData(image_, last, c.dataOffset, c.dataSize, lastCrc));
    EXPECT_EQ(check.fault, ImageFault::DataBounds) << c.what;
    EXPECT_EQ(check.entryIndex, last) << c.what;
  }
}

// With size 0 no byte goes into the checksum, so it stays at its starting value, ImageCrcSeed. The
// stored value is compared even then, and 0 or the seed with one bit flipped gives DataCrc.
TEST_F(ImageFormatTest, EmptyDataNeedsTheSeedAsItsChecksum) {
  const std::uint32_t dataEnd = image_.size();
  struct Case {
    std::uint32_t dataOffset;
    std::uint32_t dataCrc;
    ImageFault expected;
  };
  // Offset 0 lies in the header and still passes for empty data, so the offset need not be behind
  // the table.
  const Case cases[] = {
      {image_.dataOffsets[0], tavo::ImageCrcSeed, ImageFault::None},
      {dataEnd, tavo::ImageCrcSeed, ImageFault::None},  // empty data may sit at dataEnd
      {0, tavo::ImageCrcSeed, ImageFault::None},
      {image_.dataOffsets[0], 0, ImageFault::DataCrc},
      {image_.dataOffsets[0], tavo::ImageCrcSeed ^ 1u, ImageFault::DataCrc},
  };
  for (const Case& c : cases) {
    const FullCheck check = CheckWholeImage(WithEntryData(image_, 0, c.dataOffset, 0, c.dataCrc));
    EXPECT_EQ(check.fault, c.expected) << "offset " << c.dataOffset << " crc " << c.dataCrc;
    // After success entryIndex is the number of all entries, so it names an entry only when there
    // was a fault.
    if (c.expected != ImageFault::None) {
      EXPECT_EQ(check.entryIndex, 0u);
    }
  }
}

TEST_F(ImageFormatTest, EntryChecksComeInTheirOrder) {
  // An entry that is unsafe, out of bounds and has a wrong checksum reports
  // its name first; one out of bounds with a wrong checksum reports bounds.
  const TestImage bad = BuildTestImage({{"..", {'x'}}});
  const FullCheck unsafe =
      CheckWholeImage(WithEntryData(bad, 0, 0xFFFFFFF0u, 0x100, 0));
  EXPECT_EQ(unsafe.fault, ImageFault::NameUnsafe);
  // The bounds have to come before the checksum, because summing this range would read outside the
  // image.
  const FullCheck bounds =
      CheckWholeImage(WithEntryData(image_, 0, 0xFFFFFFF0u, 0x100, 0));
  EXPECT_EQ(bounds.fault, ImageFault::DataBounds);
}

}  // namespace
