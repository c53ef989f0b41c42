// Resource sections read from and written into Windows programs: made-up
// programs of both header forms with chosen sections (resources in front of
// a movable .reloc, last, after a writable section, missing), edited tables
// read back from the rewritten program, which must stay a valid program
// that takes the payload section and give the same bytes when rewritten
// again; damaged sections refused with PackError, never read out of bounds;
// and the build's real stubs when present. The key order and the UTF-16
// conversions the tables rest on are here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/resource_section.h"
#include "packer/resource_table.h"
#include "packer/utf16_text.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tavo::packer;
using tavo_test::Bytes;

// These sizes fit together: 0x400 is a multiple of the file alignment, so the first section's file
// offset is aligned, and the headers have room for many more section headers than the tests use.
// That spare room is what lets a rewritten program gain a resource section and then a payload
// section.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kHeadersSize = 0x400;
constexpr std::uint32_t kDiscardableRelocations = 0x42000040;  // as ld marks .reloc
constexpr std::uint32_t kLinkerResources = 0xC0000040;         // as ld marks .rsrc

// The three helpers below take a byte offset from the start of the program and do no range check,
// so the caller must leave two or four bytes at that offset.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) { WriteLe16(b.data() + at, v); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { tavo::WriteLe32(b.data() + at, v); }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return tavo::ReadLe32(b.data() + at); }

// Section i of a made-up program lies at (i + 1) * 0x1000, each holding at
// most 0x1000 bytes.
std::uint32_t SectionRva(std::size_t i) { return kSectionAlignment * static_cast<std::uint32_t>(i + 1); }

struct MadeUpSection {
  std::string name;
  std::uint32_t characteristics = 0;
  Bytes content;
  // When empty, no directory entry is written. When set, the entry gets the section's address and
  // its unpadded content size.
  std::optional<std::size_t> directory;  // the data directory that is this whole section
};

// A program laid out as ld lays one out: headers in 0x400 bytes, sections
// one after another at the file and section alignments, the image size,
// the initialised-data total (every initialised section's file size) and
// the checksum right.
Bytes MadeUpProgram(bool pe32Plus, const std::vector<MadeUpSection>& sections) {
  // The buffer starts zeroed, so header fields not set below read as zero. Sections are appended
  // to it one by one, which makes its current size the next section's file offset.
  Bytes b(kHeadersSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The word at 0x3C leads to the PE signature. The signature's four bytes at 0x40 put the file
  // header at 0x44 and the optional header at 0x58.
  Put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  const std::size_t coff = 0x44, optional = coff + 20;
  // Both sizes are the fixed fields plus sixteen directory entries of 8 bytes: 112 + 128 = 240 for
  // PE32+, 96 + 128 = 224 for PE32.
  const std::uint16_t optionalSize = pe32Plus ? 240 : 224;
  Put16(b, coff, pe32Plus ? 0x8664 : 0x14C);
  Put16(b, coff + 2, static_cast<std::uint16_t>(sections.size()));
  Put16(b, coff + 16, optionalSize);
  Put16(b, optional, pe32Plus ? 0x20B : 0x10B);
  // The image base is 8 bytes at 24 in PE32+ and 4 bytes at 28 in PE32. Writing the low four bytes
  // serves both, since the upper half is already zero.
  Put32(b, optional + (pe32Plus ? 24 : 28), 0x400000);
  Put32(b, optional + 32, kSectionAlignment);
  Put32(b, optional + 36, kFileAlignment);
  Put32(b, optional + 60, kHeadersSize);
  const std::size_t directories = optional + (pe32Plus ? 112 : 96);
  // The number of directories sits right in front of the directory table in both forms, at 108 or
  // at 92.
  Put32(b, directories - 4, 16);
  const std::size_t table = optional + optionalSize;
  std::uint32_t initialised = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const MadeUpSection& made = sections[i];
    EXPECT_LE(made.content.size(), kSectionAlignment) << "the fixture keeps each section within 0x1000 bytes";
    // The virtual size stays exact while the file size is rounded up: the 0x180 bytes of .text
    // take 0x200 in the file. The file offset is aligned because the headers and each earlier
    // section end on the alignment.
    const auto size = static_cast<std::uint32_t>(made.content.size());
    const auto rawSize = static_cast<std::uint32_t>(AlignUp(size, kFileAlignment));
    const auto rawOffset = static_cast<std::uint32_t>(b.size());
    const std::size_t at = table + kSectionHeaderSize * i;
    // The name is copied without a terminator into an 8-byte field, so it must not be longer than
    // that. The zeroed buffer pads shorter names.
    std::memcpy(&b[at], made.name.data(), made.name.size());
    Put32(b, at + 8, size);
    Put32(b, at + 12, SectionRva(i));
    Put32(b, at + 16, rawSize);
    Put32(b, at + 20, rawOffset);
    Put32(b, at + 36, made.characteristics);
    // The flag 0x40 marks initialised data. The code section, 0x60000020, lacks it and is not
    // counted.
    if (made.characteristics & 0x40) initialised += rawSize;
    if (made.directory) {
      Put32(b, directories + 8 * *made.directory, SectionRva(i));
      Put32(b, directories + 8 * *made.directory + 4, size);
    }
    b.insert(b.end(), made.content.begin(), made.content.end());
    // Padding to the full file size keeps the next section's offset aligned and makes the program
    // end exactly where its last section ends, so nothing counts as trailing data.
    b.resize(rawOffset + rawSize, 0);
  }
  Put32(b, optional + 8, initialised);
  // Each section fits in one page, so the image ends one page after the last section's start: with
  // three sections, at 0x4000.
  Put32(b, optional + 56, SectionRva(sections.size()));
  // The checksum covers the whole file, so it has to be written after every other field and all
  // section contents.
  Put32(b, optional + 64, tavo_test::PeChecksumApart(b, optional + 64));
  return b;
}

// One relocation block for the page at page: a patched word, then padding.
Bytes RelocationBlock(std::uint32_t page, bool pe32Plus) {
  // Twelve bytes are the 8-byte block header and two 16-bit entries. The top four bits of an entry
  // are its kind, 0xA for a 64-bit address and 3 for a 32-bit one, and the low twelve the offset,
  // here 0x010 in the page. The second entry stays zero, which is the padding kind and keeps the
  // block a multiple of 4 bytes.
  Bytes block(12, 0);
  Put32(block, 0, page);
  Put32(block, 4, 12);
  Put16(block, 8, static_cast<std::uint16_t>((pe32Plus ? 0xA000 : 0x3000) | 0x010));
  return block;
}

// A program from a list of section kinds: "text", "rdata", "data"
// (writable), "rsrc" (holding table), "reloc" (relocating the first
// section), "reloc-kept" (the same, not discardable) and "reloc>rsrc"
// (relocating a word of the resource section).
Bytes Program(bool pe32Plus, const std::string& kinds, const ResourceTable& table) {
  // The position of a word also serves as its section's index when addresses are worked out, so
  // each word must be one of the kinds above. An unknown word would add no section and put the
  // later addresses out of step.
  std::vector<std::string> words;
  std::istringstream in(kinds);
  for (std::string word; in >> word;) words.push_back(word);
  // Without an "rsrc" word this is the number of words, an index past the last section, so
  // "reloc>rsrc" needs "rsrc" in the same list.
  const std::size_t rsrc = std::find(words.begin(), words.end(), "rsrc") - words.begin();
  std::vector<MadeUpSection> sections;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& kind = words[i];
    if (kind == "text") sections.push_back({".text", 0x60000020, tavo_test::PatternBytes(0x180, 1), {}});
    if (kind == "rdata") sections.push_back({".rdata", 0x40000040, tavo_test::PatternBytes(0x150, 2), {}});
    if (kind == "data") sections.push_back({".data", 0xC0000040, tavo_test::PatternBytes(0x40, 3), {}});
    // Data entries hold addresses in the loaded image, not offsets in the section, so the section
    // must be built for the address it will have.
    if (kind == "rsrc")
      sections.push_back({".rsrc", kLinkerResources, BuildResourceSection(table, SectionRva(i)), kResourceDirectory});
    // The block is built for every kind but used only by the relocation kinds. In "text rdata rsrc
    // reloc>rsrc" the resources have index 2, so the block names the page at 0x3000 instead of the
    // one at 0x1000.
    const Bytes relocations = RelocationBlock(SectionRva(kind == "reloc>rsrc" ? rsrc : 0), pe32Plus);
    if (kind == "reloc" || kind == "reloc>rsrc")
      sections.push_back({".reloc", kDiscardableRelocations, relocations, kRelocationDirectory});
    if (kind == "reloc-kept") sections.push_back({".reloc", 0x40000040, relocations, kRelocationDirectory});
  }
  return MadeUpProgram(pe32Plus, sections);
}

ResourceKey N(std::uint16_t id) { return ResourceKey::Number(id); }
ResourceKey T(std::u16string name) { return ResourceKey::Text(std::move(name)); }

Resource Make(ResourceKey type, ResourceKey name, std::uint16_t language, std::size_t size,
              std::uint32_t codePage = 0) {
  // Adding the language to the size gives same-sized data in two languages different pattern
  // arguments. The 20-byte icon group in 0x0407 passes 0x41B cut to 0x1B, so mixing up the two
  // languages shows in the data.
  return {std::move(type), std::move(name), language, codePage,
          tavo_test::PatternBytes(size, static_cast<std::uint8_t>(size + language))};
}

// Numbered and named types and names, two languages of one name, data of
// odd lengths.
ResourceTable SampleTable() {
  // The calls are not in key order; SetResource sorts them in. The damage tests depend on the
  // result: TAVODATA comes first because named types go before numbered ones, and the icons come
  // second. A new type that sorts ahead of either would move the fields those tests patch.
  ResourceTable table;
  SetResource(table, Make(N(kResourceManifest), N(1), kLanguageEnglishUs, 301));
  SetResource(table, Make(N(kResourceIcon), N(2), kLanguageEnglishUs, 100));
  SetResource(table, Make(N(kResourceIcon), N(1), kLanguageEnglishUs, 40));
  SetResource(table, Make(N(kResourceGroupIcon), T(u"MAINICON"), 0x0407, 20));
  SetResource(table, Make(N(kResourceGroupIcon), T(u"MAINICON"), kLanguageEnglishUs, 20));
  SetResource(table, Make(T(u"TAVODATA"), T(u"Notes"), 0, 7, 1252));
  SetResource(table, Make(N(kResourceVersion), N(1), kLanguageEnglishUs, 3));
  return table;
}

std::string Describe(const ResourceTable& table) {
  std::string text;
  for (const Resource& r : table) {
    text += (r.type.IsText() ? Utf8FromUtf16(r.type.name) : std::to_string(r.type.id)) + "/" +
            (r.name.IsText() ? Utf8FromUtf16(r.name.name) : std::to_string(r.name.id)) + "/" +
            std::to_string(r.language) + " cp" + std::to_string(r.codePage) + " " +
            std::to_string(r.data.size()) + " bytes\n";
  }
  return text;
}

// The loop is entered only when the sizes match, so indexing wanted stays in range, and it stops
// at the first difference. Names are also compared as text besides the key comparison, so a change
// of spelling is caught however keys compare.
void ExpectSameTable(const ResourceTable& got, const ResourceTable& wanted) {
  bool same = got.size() == wanted.size();
  for (std::size_t i = 0; same && i < got.size(); ++i)
    same = got[i].type == wanted[i].type && got[i].type.name == wanted[i].type.name &&
           got[i].name == wanted[i].name && got[i].name.name == wanted[i].name.name &&
           got[i].language == wanted[i].language && got[i].codePage == wanted[i].codePage &&
           got[i].data == wanted[i].data;
  EXPECT_TRUE(same) << "got:\n" << Describe(got) << "wanted:\n" << Describe(wanted);
}

// The pointer leads into layout.sections, so the layout must outlive it. The first section of that
// name is taken, and a missing one gives nullptr.
const PeLayout::Section* Named(const PeLayout& layout, const char* name) {
  for (const PeLayout::Section& section : layout.sections)
    if (section.name == name) return &section;
  return nullptr;
}

// Addresses and file offsets are compared too, so this suits only sections that must not have
// moved.
bool SameSection(const PeLayout::Section& a, const PeLayout::Section& b) {
  return a.name == b.name && a.virtualSize == b.virtualSize && a.virtualAddress == b.virtualAddress &&
         a.rawSize == b.rawSize && a.rawOffset == b.rawOffset && a.characteristics == b.characteristics;
}

// Unchanged means the same bytes came back. InPlace means the resource section was rebuilt where
// it stands and the sections behind it could move. NewSection means a further .rsrc was appended
// and all old sections stayed as they were.
enum class Outcome { Unchanged, InPlace, NewSection };

// Everything a rewritten program must be, against the program it came
// from; the section that holds the resources afterwards is checked by
// reading them back.
void CheckRewritten(const Bytes& before, const Bytes& after, const ResourceTable& wanted, Outcome outcome) {
  ExpectSameTable(ReadResources(after), wanted);
  // Rewriting with the table just read must change nothing, which also shows that a program given
  // a new section does not gain another one on the next rewrite.
  EXPECT_EQ(ReplaceResources(after, ReadResources(after)), after) << "a second rewrite changed the bytes";
  if (outcome == Outcome::Unchanged) {
    EXPECT_EQ(after, before);
    return;
  }

  const PeLayout old = ReadPeLayout(before);
  const PeLayout now = ReadPeLayout(after);
  // The layout's own totals are checked against values worked out here from the rewritten section
  // table, so a field left stale after a section grew, shrank or moved is found.
  EXPECT_NO_THROW(RefuseDataAfterSections(now, after));
  EXPECT_EQ(now.checkSum, tavo_test::PeChecksumApart(after, now.checkSumOffset));
  EXPECT_EQ(now.sizeOfImage, ImageEnd(now));
  std::uint32_t initialised = 0;
  for (const PeLayout::Section& s : now.sections) {
    if (s.characteristics & 0x40) initialised += s.rawSize;
    EXPECT_EQ(s.rawOffset % now.fileAlignment, 0u) << s.name;
    EXPECT_EQ(s.virtualAddress % now.sectionAlignment, 0u) << s.name;
  }
  EXPECT_EQ(now.sizeOfInitializedData, initialised) << "as ld counts it: every initialised section's file size";
  std::uint64_t rawEnd = now.sizeOfHeaders;
  for (std::size_t i = 0; i < now.sections.size(); ++i) {
    const PeLayout::Section& b = now.sections[i];
    if (i > 0) {
      const PeLayout::Section& a = now.sections[i - 1];
      // The larger of the two sizes counts, because the file size is rounded up and can exceed the
      // virtual size: 0x180 bytes of code have 0x200 in the file.
      EXPECT_GE(b.virtualAddress, a.virtualAddress + std::max(a.virtualSize, a.rawSize)) << b.name;
    }
    if (b.rawSize == 0) continue;  // uninitialised data, nothing in the file
    EXPECT_GE(b.rawOffset, rawEnd) << b.name;
    // File ranges must follow one another without overlap, starting after the headers. The sum is
    // made in 64 bits so that it cannot wrap.
    rawEnd = std::uint64_t{b.rawOffset} + b.rawSize;
  }
  // Every directory but the resources' still names the same bytes.
  for (std::size_t d = 0; d < old.dataDirectories.size(); ++d) {
    // The resource directory is left out because its bytes are meant to change, and an address of
    // 0 means the directory is absent.
    if (d == kResourceDirectory || old.dataDirectories[d].rva == 0) continue;
    // Turns an address into a pointer to the file bytes behind it. Testing the lower bound first
    // keeps the unsigned subtraction from wrapping, and an address outside every section's file
    // bytes gives nullptr.
    const auto fileOffset = [](const PeLayout& layout, const Bytes& file, std::uint32_t rva) {
      for (const PeLayout::Section& s : layout.sections)
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize)
          return &file[s.rawOffset + rva - s.virtualAddress];
      return static_cast<const std::uint8_t*>(nullptr);
    };
    // Each address is looked up in its own layout, since .reloc may have moved. The directory may
    // thus name a new address, but its size and contents must be the same.
    const auto* was = fileOffset(old, before, old.dataDirectories[d].rva);
    const auto* is = fileOffset(now, after, now.dataDirectories[d].rva);
    ASSERT_TRUE(was != nullptr && is != nullptr) << "directory " << d;
    EXPECT_EQ(now.dataDirectories[d].size, old.dataDirectories[d].size) << "directory " << d;
    EXPECT_EQ(0, std::memcmp(was, is, old.dataDirectories[d].size)) << "directory " << d;
  }
  // It still takes the payload section.
  const std::uint8_t record[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_NO_THROW(AddPayloadSection(after, tavo::kPayloadSectionName, record, std::span(record, 1)));

  const PeLayout::DataDirectory resources = now.dataDirectories[kResourceDirectory];
  if (outcome == Outcome::NewSection) {
    ASSERT_EQ(now.sections.size(), old.sections.size() + 1);
    for (std::size_t i = 0; i < old.sections.size(); ++i)
      EXPECT_TRUE(SameSection(now.sections[i], old.sections[i])) << old.sections[i].name;
    // Only the bytes behind the headers are compared, because the headers gain a section entry and
    // new totals. Everything that was in the file must still be there as the front part of the new
    // file.
    EXPECT_TRUE(std::equal(before.begin() + old.sizeOfHeaders, before.end(), after.begin() + old.sizeOfHeaders));
    const PeLayout::Section& added = now.sections.back();
    EXPECT_EQ(added.name, ".rsrc");
    EXPECT_EQ(added.characteristics, kReadOnlyDataCharacteristics);
    EXPECT_EQ(added.virtualAddress, ImageEnd(old));
    // The new section starts right at the old end of the file, which holds because the program
    // ended on the file alignment.
    EXPECT_EQ(added.rawOffset, before.size());
    EXPECT_EQ(resources.rva, added.virtualAddress);
    EXPECT_EQ(resources.size, added.virtualSize);
    return;
  }

  // In place: the sections in front unchanged, the resource section where
  // it was, the ones behind it moved whole.
  ASSERT_EQ(now.sections.size(), old.sections.size());
  const PeLayout::Section* was = Named(old, ".rsrc");
  const PeLayout::Section* is = Named(now, ".rsrc");
  ASSERT_TRUE(was != nullptr && is != nullptr);
  EXPECT_EQ(is->virtualAddress, was->virtualAddress);
  EXPECT_EQ(is->rawOffset, was->rawOffset);
  EXPECT_EQ(resources.rva, is->virtualAddress);
  EXPECT_EQ(resources.size, is->virtualSize);
  EXPECT_TRUE(std::equal(before.begin() + old.sizeOfHeaders, before.begin() + was->rawOffset,
                         after.begin() + old.sizeOfHeaders));
  // The pointer difference gives the section's index, which is valid because the pointer came from
  // this same vector.
  const std::size_t index = static_cast<std::size_t>(is - now.sections.data());
  for (std::size_t i = 0; i < index; ++i) EXPECT_TRUE(SameSection(now.sections[i], old.sections[i]));
  // Address and file offset are left out here, since these are what may change when the resources
  // grow or shrink. Name, sizes and contents must stay.
  for (std::size_t i = index + 1; i < now.sections.size(); ++i) {
    const PeLayout::Section& a = old.sections[i];
    const PeLayout::Section& b = now.sections[i];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.virtualSize, a.virtualSize);
    EXPECT_EQ(b.rawSize, a.rawSize);
    EXPECT_EQ(0, std::memcmp(&after[b.rawOffset], &before[a.rawOffset], a.rawSize)) << a.name;
  }
}

TEST(ResourceSection, EditedTablesAreWrittenBackAndReadAgain) {
  using Edit = std::function<void(ResourceTable&)>;
  struct Case {
    const char* label;
    const char* sections;
    bool withResources;
    Edit edit;
    Outcome outcome;
  };
  const Edit none = [](ResourceTable&) {};
  // The returned edit runs after this call has ended, so it captures its arguments by value.
  const auto set = [](ResourceKey type, ResourceKey name, std::uint16_t language, std::size_t size) -> Edit {
    return [=](ResourceTable& t) { SetResource(t, Make(type, name, language, size)); };
  };
  const char* const usual = "text rdata rsrc reloc";
  // The usual resource section is at 0x3000 and .reloc at 0x4000, so 5000 more bytes, over one
  // page, force .reloc to move. A discardable .reloc can move because it is found through its
  // directory. A writable section behind the resources, relocations into them, or relocations that
  // are not discardable call for a new section instead, and the last two do so even when the table
  // is not edited.
  const Case cases[] = {
      {"round trip", usual, true, none, Outcome::Unchanged},
      {"a new type, grown past a page: .reloc moves", usual, true,
       set(N(kResourceString), N(7), kLanguageEnglishUs, 5000), Outcome::InPlace},
      {"a replaced resource, shrunk", usual, true, set(N(kResourceIcon), N(2), kLanguageEnglishUs, 5),
       Outcome::InPlace},
      {"a new language", usual, true, set(N(kResourceGroupIcon), T(u"MAINICON"), 0x0C0A, 20), Outcome::InPlace},
      {"a text-named type and name beyond ASCII", usual, true,
       set(T(u"\u00dcbersicht"), T(u"na\u00efve \u20ac"), 0x0407, 11), Outcome::InPlace},
      {"a removed resource", usual, true,
       [](ResourceTable& t) { EXPECT_TRUE(RemoveResource(t, N(kResourceIcon), N(1), kLanguageEnglishUs)); },
       Outcome::InPlace},
      {"every resource removed", usual, true, [](ResourceTable& t) { t.clear(); }, Outcome::InPlace},
      {"resources in the last section", "text rdata rsrc", true,
       set(N(kResourceString), N(7), kLanguageEnglishUs, 5000), Outcome::InPlace},
      {"a writable section after the resources", "text rsrc data reloc", true,
       set(N(kResourceString), N(7), kLanguageEnglishUs, 50), Outcome::NewSection},
      {"relocations into the resource section", "text rdata rsrc reloc>rsrc", true, none, Outcome::NewSection},
      {"relocations in a section that is not discardable", "text rdata rsrc reloc-kept", true, none,
       Outcome::NewSection},
      {"no resource section", "text rdata reloc", false, [](ResourceTable& t) { t = SampleTable(); },
       Outcome::NewSection},
      {"no resource section, none added", "text rdata reloc", false, none, Outcome::Unchanged},
  };
  for (const bool pe32Plus : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (pe32Plus ? ", PE32+" : ", PE32"));
      const ResourceTable original = c.withResources ? SampleTable() : ResourceTable{};
      const Bytes program = Program(pe32Plus, c.sections, original);
      ResourceTable table = ReadResources(program);
      // Reading the program back before the edit shows that the starting point is right, so a
      // later difference comes from the rewrite. The edited table is then both what is written and
      // what must be read back.
      ExpectSameTable(table, original);
      c.edit(table);
      CheckRewritten(program, ReplaceResources(program, table), table, c.outcome);
    }
  }
}

TEST(ResourceSection, SectionLayoutIsFixed) {
  // Directories breadth first, then data entries, names, data at 8 bytes.
  ResourceTable table;
  // The text-named type is added second but sorts first, so its directories, data entry and single
  // byte of data come before those of type 5.
  SetResource(table, Make(N(5), N(9), 0x409, 3));
  SetResource(table, Make(T(u"AB"), N(1), 0x409, 1));
  const Bytes section = BuildResourceSection(table, 0x5000);
  // A directory takes 16 bytes and 8 per entry: the root has two entries and ends at 32, and the
  // four others take 24 each, up to 128. Two data entries of 16 bytes end at 160. The name takes a
  // 2-byte length and two 2-byte characters, ending at 166, which is rounded up to 168 for the
  // data.
  const std::uint32_t root = 0, typeAB = 32, type5 = 56, nameAB = 80, name9 = 104, entries = 128,
                      strings = 160, data = 168;
  // The first resource's single byte is padded to 8 so that the next one starts aligned. The last
  // one's 3 bytes get no padding, so the section is 179 bytes long.
  ASSERT_EQ(section.size(), data + 8 + 3);
  EXPECT_EQ(Get32(section, root + 12), 0x00010001u);  // one named, one numbered
  // The high bit has a meaning in each half of an entry: in the first it marks a name's offset
  // rather than a number, in the second a further directory rather than a data entry. Offsets
  // count from the start of the section.
  EXPECT_EQ(Get32(section, root + 16), 0x80000000u | strings);
  EXPECT_EQ(Get32(section, root + 20), 0x80000000u | typeAB);
  EXPECT_EQ(Get32(section, root + 24), 5u);
  EXPECT_EQ(Get32(section, root + 28), 0x80000000u | type5);
  EXPECT_EQ(Get32(section, typeAB + 20), 0x80000000u | nameAB);
  EXPECT_EQ(Get32(section, type5 + 20), 0x80000000u | name9);
  EXPECT_EQ(Get32(section, nameAB + 16), 0x409u);
  // A language entry leads to a data entry, so the high bit is clear.
  EXPECT_EQ(Get32(section, nameAB + 20), entries);
  EXPECT_EQ(Get32(section, name9 + 20), entries + 16);
  // Here the value is an address in the image: 0x5000 + 168 = 0x50A8 for the first resource and
  // 0x50B0 for the second.
  EXPECT_EQ(Get32(section, entries), 0x5000u + data);
  EXPECT_EQ(Get32(section, entries + 4), 1u);
  EXPECT_EQ(Get32(section, entries + 16), 0x5000u + data + 8);
  // Names are stored with a length in front and no terminator. The length 2 and the first
  // character, 0x41, read together as 0x00410002.
  EXPECT_EQ(Get32(section, strings), 2u | ('A' << 16));
  for (std::uint32_t directory : {root, typeAB, type5, nameAB, name9})
    EXPECT_EQ(Get32(section, directory + 4), 0u) << "time stamp";
  // An empty table still gives a root directory, with both counts zero.
  EXPECT_EQ(BuildResourceSection(ResourceTable{}, 0x1000), Bytes(16, 0));

  ResourceTable twice = table;
  // SetResource would replace the entry, so the duplicate is pushed straight into the table. It
  // lands at the end, apart from its twin and out of order.
  twice.push_back(table.front());
  EXPECT_THROW(BuildResourceSection(twice, 0x5000), PackError);
  ResourceTable longName;
  // The name has 65536 characters, one more than the 16-bit length in front of it can express.
  SetResource(longName, Make(T(std::u16string(0x10000, u'A')), N(1), 0, 1));
  EXPECT_THROW(BuildResourceSection(longName, 0x5000), PackError);
}

// Where the parts of the sample program's resource section lie.
struct SampleOffsets {
  std::size_t section = 0;  // file offset of the resource section
  std::uint32_t size = 0;   // its virtual size
  // These are file offsets too. "First" follows the sorted order, so they lead along the path of
  // TAVODATA, Notes and language 0.
  std::size_t firstTypeDirectory = 0, firstNameDirectory = 0, firstLanguageEntry = 0, firstDataEntry = 0,
              firstString = 0;
};

// The program must have a .rsrc section, and its first type must be named by a text, as in
// SampleTable, because the root's first entry is read as a name offset.
SampleOffsets Offsets(const Bytes& program) {
  const PeLayout layout = ReadPeLayout(program);
  const PeLayout::Section* rsrc = Named(layout, ".rsrc");
  SampleOffsets at;
  at.section = rsrc->rawOffset;
  at.size = rsrc->virtualSize;
  // Takes the file offset of an entry and returns where its second half leads, counted from the
  // section's start. The mask removes the directory mark, so callers add at.section themselves.
  const auto target = [&](std::size_t entry) { return Get32(program, entry + 4) & 0x7FFFFFFF; };
  at.firstString = at.section + (Get32(program, at.section + 16) & 0x7FFFFFFF);
  at.firstTypeDirectory = at.section + target(at.section + 16);
  at.firstNameDirectory = at.section + target(at.firstTypeDirectory + 16);
  // A directory's entries start 16 bytes in, behind its header, so this is the first language of
  // the first name.
  at.firstLanguageEntry = at.firstNameDirectory + 16;
  at.firstDataEntry = at.section + target(at.firstLanguageEntry);
  return at;
}

TEST(ResourceSection, DamagedSectionsAreRefused) {
  using Patch = std::function<void(Bytes&, const SampleOffsets&)>;
  using At = const SampleOffsets&;
  struct Case {
    const char* label;
    Patch patch;
    const char* message;
  };
  // In these patches, root offsets 12 and 14 are the counts of named and numbered entries, and 16
  // to 23 is the first entry. Setting both counts to 0xFFFF makes 131070 entries, above the cap of
  // 65536, while 0x0FFF alone stays under it but needs over 32000 bytes. A data entry is 16 bytes,
  // so one placed 8 bytes before the end is cut in half.
  const Case cases[] = {
      {"the root's entries run past the section",
       [](Bytes& b, At at) { Put16(b, at.section + 14, 0x0FFF); }, "run past the end"},
      {"more entries than the cap",
       [](Bytes& b, At at) { Put32(b, at.section + 12, 0xFFFFFFFF); }, "more than 65536"},
      {"a subdirectory outside the section",
       [](Bytes& b, At at) { Put32(b, at.section + 20, 0xFFFFFFF0); }, "outside the resource section"},
      {"a directory loop back to the root",
       [](Bytes& b, At at) { Put32(b, at.section + 20, 0x80000000); }, "reached twice"},
      {"a fourth level",
       [](Bytes& b, At at) {
         // The language entry is turned into a link back to its own directory. That directory has
         // been visited already, yet the depth message is expected, so the limit on levels has to
         // be tested before the check for repeats.
         const auto nameDirectory = static_cast<std::uint32_t>(at.firstNameDirectory - at.section);
         Put32(b, at.firstLanguageEntry + 4, 0x80000000u | nameDirectory);
       },
       "more than three"},
      {"data where a directory belongs",
       [](Bytes& b, At at) { Put32(b, at.section + 20, Get32(b, at.section + 20) & 0x7FFFFFFF); },
       "leads to data"},
      {"a truncated data entry",
       [](Bytes& b, At at) { Put32(b, at.firstLanguageEntry + 4, at.size - 8); }, "cut off"},
      {"a name outside the section",
       [](Bytes& b, At at) { Put32(b, at.section + 16, 0xFFFFFFFF); }, "outside the resource section"},
      {"a name running past the section",
       [](Bytes& b, At at) { Put16(b, at.firstString, 0xFFFF); }, "runs past the end"},
      {"an empty name", [](Bytes& b, At at) { Put16(b, at.firstString, 0); }, "empty name"},
      {"a type number above 16 bits",
       [](Bytes& b, At at) { Put32(b, at.section + 24, 0x10003); }, "above 65535"},
      {"a language given as a text",
       [](Bytes& b, At at) { Put32(b, at.firstLanguageEntry, Get32(b, at.section + 16)); },
       "language given as a text"},
      {"two resources under one key",
       [](Bytes& b, At at) {
         // The icons' name directory (the second type) names 1 and 2; make both 1.
         const std::size_t icons = at.section + (Get32(b, at.section + 28) & 0x7FFFFFFF);
         // The entries start at 16, so the second one is at 24. Both names then have the number 1
         // and the same language, which makes two equal keys.
         Put32(b, icons + 24, 1);
       },
       "two resources"},
      {"data outside every section",
       [](Bytes& b, At at) { Put32(b, at.firstDataEntry, 0x00F00000); }, "lies in no section"},
      {"data in the headers", [](Bytes& b, At at) { Put32(b, at.firstDataEntry, 0x10); },
       "lies in no section"},
      {"data running past its section",
       [](Bytes& b, At at) { Put32(b, at.firstDataEntry + 4, 0xFFFFFFFF); }, "runs past the end"},
      {"data larger than the program, in a section mostly zeros",
       [](Bytes& b, At at) {
         // Enlarging the section's virtual size to 0x40000000 makes data of 0x20000000 bytes fit
         // inside it, so the check against the section's end lets it pass. The separate limit by
         // the program's own size must refuse it before that much memory is filled.
         const PeLayout layout = ReadPeLayout(b);
         const std::size_t header = layout.sectionTableOffset + kSectionHeaderSize * 2;  // .rsrc
         Put32(b, header + 8, 0x40000000);
         Put32(b, at.firstDataEntry + 4, 0x20000000);
       },
       "more than the whole program"},
      {"the resource directory in no section",
       [](Bytes& b, At) {
         const PeLayout layout = ReadPeLayout(b);
         Put32(b, layout.dataDirectoryOffset + 8 * kResourceDirectory, 0x00F00000);
       },
       "lies in no section"},
  };
  for (const bool pe32Plus : {false, true}) {
    const Bytes program = Program(pe32Plus, "text rdata rsrc reloc", SampleTable());
    const SampleOffsets at = Offsets(program);
    // Each case patches a fresh copy of the intact program, so the damage does not add up and the
    // offsets found once hold for all of them.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (pe32Plus ? ", PE32+" : ", PE32"));
      Bytes damaged = program;
      c.patch(damaged, at);
      try {
        ReadResources(damaged);
        ADD_FAILURE() << "not refused";
      } catch (const PackError& error) {
        // The message is checked as well, so a program refused for some other reason does not pass
        // as this case.
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
  }
}

// Any one byte of the directories, names and data entries set to a few
// telling values is read or refused, never read out of bounds (the
// sanitizer builds watch), and what is read can be written again.
TEST(ResourceSection, EveryDamagedByteIsReadOrRefused) {
  const Bytes program = Program(true, "text rdata rsrc reloc", SampleTable());
  const SampleOffsets at = Offsets(program);
  std::size_t read = 0, refused = 0;
  // The range covers the whole virtual size, the resources' data included; changed data bytes
  // simply read back as different contents.
  for (std::size_t offset = at.section; offset < at.section + at.size; ++offset) {
    for (const std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes damaged = program;
      damaged[offset] = value;
      try {
        const ResourceTable table = ReadResources(damaged);
        // Writing is inside the same try block, so a table that was read but cannot be written
        // back counts as refused. An exception of another type is not caught here and fails the
        // test.
        ReplaceResources(damaged, table);
        ++read;
      } catch (const PackError&) {
        ++refused;
      }
    }
  }
  // Both counters must move, or the test would also pass if each changed program were refused, or
  // none.
  EXPECT_GT(read, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(ResourceSection, ProgramsThatCannotTakeResourcesAreRefused) {
  // Bytes after the last section belong to no section, so the program is refused, even though the
  // table passed in equals the one it already has.
  Bytes overlay = Program(false, "text rsrc reloc", SampleTable());
  overlay.insert(overlay.end(), 16, 0xAB);
  // Resources after a writable section need a new section header and room
  // for the payload's after it: here the headers end right after the table.
  Bytes full = Program(false, "text rsrc data", SampleTable());
  // This sets the headers' size, at offset 60 of the optional header. The value 68 + 20 + 224 +
  // 120 = 432 is the end of three section headers. The 224 holds for PE32 alone, so the programs
  // here must be built with false.
  Put32(full, 0x44 + 20 + 60, 0x44 + 20 + 224 + 3 * 40);
  Bytes oneSlot = Program(false, "text rsrc data", SampleTable());
  // At 472 bytes there is room for one more header. The resource section would take it and leave
  // none for the payload section, so this is refused too.
  Put32(oneSlot, 0x44 + 20 + 60, 0x44 + 20 + 224 + 4 * 40);
  for (const auto& [label, program, message] :
       {std::tuple{"data after the last section", overlay, "after its last section"},
        std::tuple{"no room for a section header", full, "no room"},
        std::tuple{"room for the resources alone", oneSlot, "no room"}}) {
    SCOPED_TRACE(label);
    try {
      ReplaceResources(program, SampleTable());
      ADD_FAILURE() << "not refused";
    } catch (const PackError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ResourceSection, RealStubsKeepTheirResources) {
  std::size_t checked = 0;
  for (const char* target : {"win32", "win64"}) {
    const fs::path path = fs::path(TAVO_WINDOWS_STUBS) / target / "stub.exe";
    // A stub that was not built is skipped, and the count at the end decides whether that is
    // acceptable.
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(target);
    ++checked;
    const Bytes stub = tavo_test::ReadFileBytes(path);
    const ResourceTable table = ReadResources(stub);
    EXPECT_EQ(ResourcesOfType(table, N(kResourceManifest)).size(), 1u);
    EXPECT_FALSE(ResourcesOfType(table, N(kResourceDialog)).empty());
    // InPlace is expected even with the table untouched, because the linker may have laid out the
    // same resources differently. That outcome does not demand that the bytes differ.
    CheckRewritten(stub, ReplaceResources(stub, table), table, Outcome::InPlace);
    ResourceTable grown = table;
    // At 9000 bytes the new resource is larger than two pages, so any section behind the resources
    // has to move.
    SetResource(grown, Make(T(u"TAVO CHECK"), N(1), kLanguageEnglishUs, 9000));
    CheckRewritten(stub, ReplaceResources(stub, grown), grown, Outcome::InPlace);
  }
  // Without this variable, missing stubs leave the test passing with nothing checked; with it,
  // both must have been found.
  if (std::getenv("TAVO_REQUIRE_WINDOWS") != nullptr) {
    EXPECT_EQ(checked, 2u) << "the build's stubs are missing";
  }
}

TEST(ResourceTable, KeysFollowTheDirectoryOrder) {
  using K = ResourceKey;
  // Letters are compared in upper case, so '_' (0x5F) comes after 'a', which counts as 'A' (0x41).
  // Keys that differ only in case fall back to their plain character values: 0xC4 comes before
  // 0xE4, which keeps the order strict and the two keys distinct.
  const struct {
    K a, b;
    std::strong_ordering order;
  } cases[] = {
      {K::Text(u"ZZZ"), K::Number(1), std::strong_ordering::less},  // texts before numbers
      {K::Number(2), K::Number(10), std::strong_ordering::less},
      {K::Text(u"abc"), K::Text(u"ABD"), std::strong_ordering::less},  // by upper case
      {K::Text(u"_"), K::Text(u"a"), std::strong_ordering::greater},  // '_' after 'A', though before 'a'
      {K::Text(u"A"), K::Text(u"AB"), std::strong_ordering::less},
      {K::Text(u"Zeta"), K::Text(u"\u00e4pfel"), std::strong_ordering::less},  // 'Z' before 'Ä'
      {K::Text(u"\u00f7"), K::Text(u"\u00d7"), std::strong_ordering::greater},  // division sign: no case
      {K::Text(u"\u00c4"), K::Text(u"\u00e4"), std::strong_ordering::less},  // equal but for case: still ordered
      {K::Text(u"MAIN"), K::Text(u"MAIN"), std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a <=> c.b, c.order) << Utf8FromUtf16(c.a.name) << " / " << Utf8FromUtf16(c.b.name);
    // Comparing 0 with an ordering reverses it, so this checks that swapping the keys turns less
    // into greater and leaves equal as it is.
    EXPECT_EQ(c.b <=> c.a, 0 <=> (c.a <=> c.b));
  }
}

TEST(ResourceTable, SetFindRemoveKeepTheOrder) {
  ResourceTable table;
  SetResource(table, Make(N(6), N(2), 0x409, 4));
  SetResource(table, Make(N(3), N(1), 0x409, 4));
  SetResource(table, Make(N(6), N(1), 0x407, 4));
  SetResource(table, Make(T(u"x"), N(1), 0, 4));
  SetResource(table, Make(N(6), N(1), 0x409, 4));
  SetResource(table, Make(N(6), N(1), 0x407, 9));  // replaces
  // Six calls leave five entries, because the last one has the key of the third. The order is then
  // x, type 3, and type 6 with name 1 in 0x407, name 1 in 0x409 and name 2.
  ASSERT_EQ(table.size(), 5u);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
  }));
  const Resource* replaced = FindResource(table, N(6), N(1), 0x407);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->data.size(), 9u);
  // Type and name exist but not in this language, and the lookup does not fall back to another
  // one.
  EXPECT_EQ(FindResource(table, N(6), N(1), 0x40C), nullptr);
  const std::vector<const Resource*> strings = ResourcesOfType(table, N(6));
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[0]->language, 0x407);
  // Within one type the name ranks above the language, so name 2 comes after both languages of
  // name 1.
  EXPECT_EQ(strings[2]->name.id, 2);
  EXPECT_TRUE(RemoveResource(table, N(6), N(2), 0x409));
  // Removing a key that is no longer there reports false and leaves the other entries alone.
  EXPECT_FALSE(RemoveResource(table, N(6), N(2), 0x409));
  EXPECT_EQ(ResourcesOfType(table, N(6)).size(), 2u);
  EXPECT_TRUE(ResourcesOfType(table, N(16)).empty());
}

TEST(Utf16Text, ConversionsAndRefusals) {
  // Each pair is converted in both directions. For U+1F600, taking off 0x10000 leaves 0xF600; its
  // upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
  const std::pair<std::string, std::u16string> good[] = {
      {"", u""},
      {"Setup", u"Setup"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", u"Gr\u00fc\u00dfe \u20ac"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},      // beyond the basic plane: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},      // U+10FFFF, the last
  };
  for (const auto& [utf8, utf16] : good) {
    EXPECT_EQ(Utf16FromUtf8(utf8), utf16) << utf8;
    EXPECT_EQ(Utf8FromUtf16(utf16), utf8);
  }
  // Some of these would decode to a value if only the bits were collected: E0 80 AF to '/', ED A0
  // 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000, one past the last code point. They
  // must be refused all the same.
  for (const char* bad : {"\xC0\x80", "\xE0\x80\xAF", "\xF0\x8F\xBF\xBF",  // overlong
                          "\xED\xA0\x80", "\xED\xBF\xBF",                  // surrogates
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",          // above U+10FFFF
                          "\x80", "ab\xE2\x82", "\xFF"}) {                 // stray, cut short
    EXPECT_THROW(Utf16FromUtf8(bad), PackError) << tavo::packer::Printable(bad);
  }
  // This direction does not throw: an unpaired surrogate becomes U+FFFD, the bytes EF BF BD, and
  // the character after it is kept. The literals are split because a "b" straight after the escape
  // would be read as another hex digit.
  EXPECT_EQ(Utf8FromUtf16(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");  // a lone high surrogate
  EXPECT_EQ(Utf8FromUtf16(u"\xDC00"), "\xEF\xBF\xBD");              // a lone low one
  EXPECT_EQ(Utf8FromUtf16(u"\xD800"), "\xEF\xBF\xBD");              // cut at the end
}

}  // namespace
