// The payload section added to Windows programs: every installer is re-read
// and its headers checked against the stub's (section bounds, alignments,
// image size, the checksum computed apart), for made-up stubs of both
// header forms and the real stubs of the build, with payloads from nothing
// to several MB; stubs that cannot take a section are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using tavo::packer::PeLayout;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { tavo::WriteLe32(b.data() + at, v); }

// A small program of two sections, laid out as linkers lay them out:
// headers in 0x400 bytes, file alignment 0x200, section alignment 0x1000.
Bytes MadeUpStub(bool pe32Plus, std::uint64_t imageBase = 0x400000) {
  Bytes b(0x800, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const std::size_t coff = 0x44, optional = coff + 20;
  Put16(b, coff, pe32Plus ? 0x8664 : 0x14C);
  Put16(b, coff + 2, 2);
  const std::uint16_t optionalSize = pe32Plus ? 240 : 224;
  Put16(b, coff + 16, optionalSize);
  Put16(b, optional, pe32Plus ? 0x20B : 0x10B);
  Put32(b, optional + 8, 0x200);  // initialised data
  if (pe32Plus) {
    Put32(b, optional + 24, static_cast<std::uint32_t>(imageBase));
    Put32(b, optional + 28, static_cast<std::uint32_t>(imageBase >> 32));
  } else {
    Put32(b, optional + 28, static_cast<std::uint32_t>(imageBase));
  }
  Put32(b, optional + 32, 0x1000);
  Put32(b, optional + 36, 0x200);
  Put32(b, optional + 56, 0x3000);
  Put32(b, optional + 60, 0x400);
  Put32(b, optional + (pe32Plus ? 108 : 92), 16);
  const std::size_t table = optional + optionalSize;
  struct {
    const char* name;
    std::uint32_t vsize, va, rawSize, rawOffset, flags;
  } sections[] = {{".text", 0x180, 0x1000, 0x200, 0x400, 0x60000020},
                  {".rdata", 0x150, 0x2000, 0x200, 0x600, 0x40000040}};
  for (int i = 0; i < 2; ++i) {
    const std::size_t at = table + 40 * i;
    std::memcpy(&b[at], sections[i].name, std::strlen(sections[i].name));
    Put32(b, at + 8, sections[i].vsize);
    Put32(b, at + 12, sections[i].va);
    Put32(b, at + 16, sections[i].rawSize);
    Put32(b, at + 20, sections[i].rawOffset);
    Put32(b, at + 36, sections[i].flags);
  }
  for (std::size_t i = 0x400; i < 0x800; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

Bytes Installer(const Bytes& stub, const Bytes& packed, std::uint32_t unpackedSize) {
  std::uint8_t header[8];
  tavo::WriteLe32(header, static_cast<std::uint32_t>(packed.size()));
  tavo::WriteLe32(header + 4, unpackedSize);
  const tavo::packer::PeInstaller parts =
      tavo::packer::AddPayloadSection(stub, tavo::kPayloadSectionName, header, packed);
  Bytes file = parts.head;
  file.insert(file.end(), header, header + 8);
  file.insert(file.end(), packed.begin(), packed.end());
  file.insert(file.end(), parts.tailZeros, 0);
  return file;
}

std::uint64_t AlignUp(std::uint64_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

struct NamedStub {
  std::string label;
  Bytes bytes;
};

std::vector<NamedStub> Stubs() {
  std::vector<NamedStub> stubs = {{"made-up PE32", MadeUpStub(false)}, {"made-up PE32+", MadeUpStub(true)}};
  const fs::path built = TAVO_WINDOWS_STUBS;
  for (const char* target : {"win32", "win64"}) {
    const fs::path path = built / target / "stub.exe";
    if (fs::exists(path)) stubs.push_back({std::string(target) + " stub.exe", tavo_test::ReadFileBytes(path)});
  }
  return stubs;
}

TEST(PeSection, InstallersAreValidProgramsWithTheRecordAsTheirLastSection) {
  const std::vector<NamedStub> stubs = Stubs();
  if (std::getenv("TAVO_REQUIRE_WINDOWS") != nullptr) {
    ASSERT_EQ(stubs.size(), 4u) << "the build's stubs are missing";
  }
  const std::vector<std::pair<const char*, Bytes>> payloads = {
      {"empty folder", tavo_test::PatternBytes(17, 1)},
      {"a few bytes", tavo_test::PatternBytes(3, 2)},
      {"one file alignment exactly", tavo_test::PatternBytes(0x200 - 8, 3)},
      {"several MB", tavo_test::PatternBytes(5 * 1024 * 1024 + 333, 4)},
  };
  for (const NamedStub& stub : stubs) {
    const PeLayout before = tavo::packer::ReadPeLayout(stub.bytes);
    for (const auto& [label, packed] : payloads) {
      SCOPED_TRACE(stub.label + ", " + label);
      const Bytes file = Installer(stub.bytes, packed, 123456);
      const PeLayout after = tavo::packer::ReadPeLayout(file);

      ASSERT_EQ(after.sectionCount, before.sectionCount + 1);
      const PeLayout::Section& added = after.sections.back();
      EXPECT_EQ(added.name, ".tavo");
      EXPECT_EQ(added.characteristics, 0x40000040u);  // initialised data, read only
      EXPECT_EQ(added.virtualSize, packed.size() + 8);
      EXPECT_EQ(added.rawOffset % after.fileAlignment, 0u);
      EXPECT_EQ(added.rawSize % after.fileAlignment, 0u);
      EXPECT_GE(added.rawSize, added.virtualSize);
      EXPECT_EQ(added.virtualAddress % after.sectionAlignment, 0u);
      // After every earlier section, in memory and in the file.
      for (std::size_t i = 0; i + 1 < after.sections.size(); ++i) {
        const PeLayout::Section& s = after.sections[i];
        EXPECT_GE(added.virtualAddress, s.virtualAddress + std::max(s.virtualSize, s.rawSize));
        EXPECT_GE(added.rawOffset, s.rawOffset + s.rawSize);
        EXPECT_EQ(0, std::memcmp(&file[s.rawOffset], &stub.bytes[s.rawOffset], s.rawSize));
      }
      EXPECT_EQ(after.sizeOfImage, AlignUp(added.virtualAddress + added.virtualSize, after.sectionAlignment));
      EXPECT_EQ(after.sizeOfHeaders, before.sizeOfHeaders);
      // Nothing after the last section.
      EXPECT_EQ(file.size(), std::size_t{added.rawOffset} + added.rawSize);
      EXPECT_EQ(after.checkSum, tavo_test::PeChecksumApart(file, after.checkSumOffset));
      EXPECT_EQ(tavo::ReadLe32(&file[added.rawOffset]), packed.size());
      EXPECT_EQ(tavo::ReadLe32(&file[added.rawOffset + 4]), 123456u);
      EXPECT_EQ(0, std::memcmp(&file[added.rawOffset + 8], packed.data(), packed.size()));
      // The same inputs give the same bytes.
      EXPECT_EQ(Installer(stub.bytes, packed, 123456), file);
    }
  }
}

// What a stub adds to every installer (its size beside the payload record)
// stays within its budget; the size is the same on every build.
TEST(PeSection, StubsStayWithinTheirSizeBudget) {
  struct Budget {
    const char* target;
    std::size_t bytes;
  };
  const Budget budgets[] = {{"win32", 48 * 1024}, {"win64", 64 * 1024}};
  for (const Budget& budget : budgets) {
    SCOPED_TRACE(budget.target);
    const fs::path path = fs::path(TAVO_WINDOWS_STUBS) / budget.target / "stub.exe";
    if (!fs::exists(path)) {
      if (std::getenv("TAVO_REQUIRE_WINDOWS") != nullptr) ADD_FAILURE() << "no stub at " << path;
      continue;
    }
    const Bytes packed = tavo_test::PatternBytes(1000, 5);
    const Bytes installer = Installer(tavo_test::ReadFileBytes(path), packed, 4000);
    const std::size_t overhead = installer.size() - (packed.size() + 8);
    EXPECT_LE(overhead, budget.bytes) << "the stub adds " << overhead << " bytes to every installer";
  }
}

TEST(PeSection, StubsThatCannotTakeTheSectionAreRefused) {
  struct Case {
    const char* label;
    Bytes stub;
    std::size_t packedSize;
    const char* message;
  };
  Bytes notMz = MadeUpStub(false);
  notMz[0] = 'X';
  Bytes overlay = MadeUpStub(true);
  overlay.insert(overlay.end(), 100, 0xAB);
  Bytes signedStub = MadeUpStub(true);
  Put32(signedStub, 0x44 + 20 + 112 + 8 * 4, 0x800);  // the certificate table's place...
  Put32(signedStub, 0x44 + 20 + 112 + 8 * 4 + 4, 0x10);  // ...and size
  Bytes full = MadeUpStub(false);
  Put32(full, 0x44 + 20 + 60, 0x44 + 20 + 224 + 80);  // headers end right after the table
  Bytes tight = MadeUpStub(false);
  // A third section header where the new one would go.
  std::memcpy(&tight[0x44 + 20 + 224 + 80], ".extra", 6);
  Bytes twice = MadeUpStub(true);
  std::memcpy(&twice[0x44 + 20 + 240 + 40], ".tavo\0\0", 8);  // the second section's name
  const Case cases[] = {
      {"not a program", notMz, 10, "no MZ header"},
      {"data after the last section", overlay, 10, "after its last section"},
      {"a signed stub", signedStub, 10, "after its last section"},
      {"headers without room", full, 10, "no room"},
      {"the room is taken", tight, 10, "no room"},
      {"already an installer", twice, 10, "already holds"},
      {"too big for 32 bits above its base", MadeUpStub(false, 0x7FFE0000), 0x20000, "too big for a 32-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Installer(c.stub, Bytes(c.packedSize, 1), 1);
      ADD_FAILURE() << "not refused";
    } catch (const tavo::packer::PackError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Parts fed at any split give the checksum of the whole.
TEST(PeSection, ChecksumOverPartsOfAnyLength) {
  const Bytes file = tavo_test::PatternBytes(1001, 9);
  for (std::size_t split : {0u, 1u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 500u, 1001u}) {
    SCOPED_TRACE(split);
    tavo::packer::PeChecksum sum(64);
    sum.Add(std::span(file).first(split));
    sum.Add(std::span(file).subspan(split));
    EXPECT_EQ(sum.Finish(), tavo_test::PeChecksumApart(file, 64));
  }
  Bytes padded = file;
  padded.resize(file.size() + 7, 0);
  tavo::packer::PeChecksum sum(64);
  sum.Add(file);
  sum.AddZeros(7);
  EXPECT_EQ(sum.Finish(), tavo_test::PeChecksumApart(padded, 64));

  // A later part summed on its own (packed bytes written as they were made)
  // and appended at a whole word past the CheckSum field; all-ones words
  // test the end-around carry.
  Bytes ones(70001, 0xFF);
  std::copy(file.begin(), file.begin() + 100, ones.begin());
  for (const Bytes* whole : {&file, static_cast<const Bytes*>(&ones)}) {
    for (std::size_t split : {68u, 70u, 500u, 1000u}) {
      SCOPED_TRACE(split);
      tavo::packer::PeChecksum head(64), tail;
      head.Add(std::span(*whole).first(split));
      tail.Add(std::span(*whole).subspan(split));
      head.Append(tail);
      EXPECT_EQ(head.Finish(), tavo_test::PeChecksumApart(*whole, 64));
    }
  }
  tavo::packer::PeChecksum odd(64);
  odd.Add(std::span(file).first(65));
  EXPECT_THROW(odd.Append(tavo::packer::PeChecksum()), std::logic_error);
}

}  // namespace
