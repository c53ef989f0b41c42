/*
 * Turns a Windows program's resource tree into a flat, sorted table and writes such a table back
 * into a copy of the program. Reading walks the three directory levels and copies each resource's
 * bytes out, throwing PackError on damaged input. Writing builds one contiguous section for a
 * known image address, since its data entries hold image addresses while its directories hold
 * offsets within the section. That section replaces the old one where the layout allows it, and is
 * otherwise appended as a new last section. Both ways end in the same step, which updates the
 * headers and computes the checksum last.
 */
#include "packer/resource_section.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/utf16_text.h"
#include "packer/windows_names.h"
#include "payload/image_format.h"

namespace tavo::packer {
namespace {

// In a directory entry the high bit marks a name given as a string (first
// word) and a subdirectory rather than a data entry (second word); the rest
// is an offset from the start of the resource section.
constexpr std::uint32_t kHighBit = 0x80000000u;
// Record sizes fixed by the resource format: a directory header, one directory entry, one data
// entry. Both the reader's bounds checks and the builder's offset arithmetic depend on them.
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::uint64_t kMaxSectionSize = 0x7FFFFFFFu;  // offsets must leave the high bit free

constexpr std::uint32_t kDiscardable = 0x02000000u;
constexpr std::uint32_t kExecutable = 0x20000000u;
constexpr std::uint32_t kWritable = 0x80000000u;
constexpr std::uint32_t kInitialisedData = 0x00000040u;

// Indexed by directory level, 0 to 2, for error messages.
const char* const kLevelNames[] = {"type", "name", "language"};

// Callers use the pointer or offset they just checked without an else branch, so this must not
// return.
[[noreturn]] void Damaged(const std::string& what) {
  throw PackError("the program's resources are damaged: " + what);
}

// Writes all eight digits, highest first, so 0x1A2B becomes "0x00001A2B".
std::string Hex(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

std::string Describe(const ResourceKey& key) {
  return key.IsText() ? "\"" + Printable(Utf8FromUtf16(key.name)) + "\"" : std::to_string(key.id);
}

std::string Describe(const Resource& resource) {
  return "type " + Describe(resource.type) + ", name " + Describe(resource.name) + ", language " +
         std::to_string(resource.language);
}

// Takes pointers so that BuildResourceSection can sort references to the resources without copying
// their data. The order is type, then name, then language, which keeps every directory's entries
// together.
bool KeyLess(const Resource* a, const Resource* b) {
  return std::tie(a->type, a->name, a->language) < std::tie(b->type, b->name, b->language);
}

// Code page and data do not count: two resources that differ only in those are still duplicates.
bool SameKey(const Resource& a, const Resource& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language;
}

// How far a section reaches in memory (the loader takes the raw size when
// no virtual size is given), and how much of that the file holds.
std::uint32_t Extent(const PeLayout::Section& section) {
  return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}
// With a raw size of 0x1A00 and a virtual size of 0x1800 this gives 0x1800, leaving out the file
// padding; with 0x200 and 0x1000 it gives 0x200, and the rest exists only in memory.
std::uint32_t FileBacked(const PeLayout::Section& section) { return std::min(section.rawSize, Extent(section)); }

// The result points into layout and is valid only as long as that is; null means no section covers
// the address. The lower bound is tested first because the unsigned subtraction would wrap for an
// address below the section.
const PeLayout::Section* SectionAt(const PeLayout& layout, std::uint32_t rva) {
  for (const PeLayout::Section& section : layout.sections)
    if (rva >= section.virtualAddress && rva - section.virtualAddress < Extent(section)) return &section;
  return nullptr;
}

// Reading: every offset and count comes from the file and is checked
// against the resource section's bytes before use.
class ResourceReader {
 public:
  // Directory offsets count from the root directory, so bytes_ starts exactly there and an offset
  // can index it directly. The reader keeps a view of the program and a reference to the layout,
  // so both must outlive it.
  ResourceReader(std::span<const std::uint8_t> program, const PeLayout& layout, std::uint32_t rootRva)
      : program_(program), layout_(layout) {
    const PeLayout::Section* section = SectionAt(layout, rootRva);
    if (section == nullptr) Damaged("the resource directory at " + Hex(rootRva) + " lies in no section");
    const std::uint32_t at = rootRva - section->virtualAddress;
    if (at >= FileBacked(*section)) Damaged("the resource directory lies past the file's data");
    bytes_ = program.subspan(section->rawOffset + at, FileBacked(*section) - at);
  }

  // Works once per reader: seen_ keeps the root's offset 0, so a second call would report a loop.
  ResourceTable Read() {
    ResourceTable table;
    for (const Entry& type : Directory(0, 0)) {
      for (const Entry& name : Directory(type.target, 1)) {
        for (const Entry& language : Directory(name.target, 2)) {
          // The language's id can be used without a check, because Directory refuses a text key at
          // level 2.
          Resource resource{type.key, name.key, language.key.id, 0, {}};
          ReadDataEntry(language.target, resource);
          table.push_back(std::move(resource));
        }
      }
    }
    // Directory order, whatever order the file kept.
    std::stable_sort(table.begin(), table.end(),
                     [](const Resource& a, const Resource& b) { return KeyLess(&a, &b); });
    // After sorting, equal keys are neighbours, so comparing each resource with the one before it
    // finds every duplicate.
    for (std::size_t i = 1; i < table.size(); ++i)
      if (SameKey(table[i - 1], table[i])) Damaged("two resources of " + Describe(table[i]));
    return table;
  }

 private:
  struct Entry {
    ResourceKey key;
    std::uint32_t target = 0;  // offset of the subdirectory or data entry
  };

  // The entries of the directory at offset, level 0 (types) to 2 (languages).
  std::vector<Entry> Directory(std::uint32_t offset, int level) {
    const std::string what = std::string("a ") + kLevelNames[level] + " directory";
    // Testing offset against the size first keeps the subtraction from wrapping. The same pattern
    // guards names and data entries.
    if (offset > bytes_.size() || bytes_.size() - offset < kDirectorySize)
      Damaged(what + " at " + Hex(offset) + " lies outside the resource section");
    // Each directory is reached once from its parent; one reached again
    // is a loop or a shared part, which no resource compiler writes.
    if (!seen_.insert(offset).second) Damaged(what + " at " + Hex(offset) + " is reached twice (a loop)");
    // The header counts entries with text keys and entries with numbers separately, 16 bits each;
    // widening first lets the sum exceed 65535.
    const std::size_t count = std::size_t{ReadLe16(&bytes_[offset + 12])} + ReadLe16(&bytes_[offset + 14]);
    // The total runs over all directories, not just this one, and is checked before memory is
    // reserved for the entries.
    entries_ += count;
    if (entries_ > kMaxResourceEntries)
      Damaged("more than " + std::to_string(kMaxResourceEntries) + " directory entries");
    // Dividing the room instead of multiplying the count avoids overflow. With 40 bytes left from
    // offset, 24 follow the header, which is room for 3 entries.
    if ((bytes_.size() - offset - kDirectorySize) / kEntrySize < count)
      Damaged(what + "'s entries run past the end of the resource section");

    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* at = &bytes_[offset + kDirectorySize + kEntrySize * i];
      const std::uint32_t name = ReadLe32(at);
      const std::uint32_t target = ReadLe32(at + 4);
      // The first two levels must lead to directories and the third to data, so the walk in Read
      // has a fixed depth.
      if ((target & kHighBit) == 0 && level < 2) Damaged(what + " leads to data instead of a directory");
      if ((target & kHighBit) != 0 && level == 2) Damaged("more than three directory levels");
      entries[i].target = target & ~kHighBit;
      if ((name & kHighBit) != 0) {
        if (level == 2) Damaged("a language given as a text");
        entries[i].key = ResourceKey::Text(Name(name & ~kHighBit));
      } else {
        if (name > 0xFFFF)
          Damaged(std::string("a ") + kLevelNames[level] + " number above 65535: " + std::to_string(name));
        entries[i].key = ResourceKey::Number(static_cast<std::uint16_t>(name));
      }
    }
    return entries;
  }

  // A name is a 16-bit count of UTF-16 units followed by the units themselves, with no terminator,
  // so "ABC" takes 8 bytes.
  std::u16string Name(std::uint32_t offset) {
    if (offset > bytes_.size() || bytes_.size() - offset < 2)
      Damaged("a name at " + Hex(offset) + " lies outside the resource section");
    const std::size_t length = ReadLe16(&bytes_[offset]);
    if ((bytes_.size() - offset - 2) / 2 < length) Damaged("a name runs past the end of the resource section");
    if (length == 0) Damaged("an empty name");
    std::u16string name(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) name[i] = static_cast<char16_t>(ReadLe16(&bytes_[offset + 2 + 2 * i]));
    return name;
  }

  // The caller has already filled in type, name and language, so that the messages here can say
  // which resource is affected.
  void ReadDataEntry(std::uint32_t offset, Resource& resource) {
    if (offset > bytes_.size() || bytes_.size() - offset < kDataEntrySize)
      Damaged("the data entry of " + Describe(resource) + " is cut off by the end of the resource section");
    // Unlike the other offsets in the tree, this is an address in the image, so it is looked up in
    // the section table and not in bytes_.
    const std::uint32_t rva = ReadLe32(&bytes_[offset]);
    const std::uint32_t size = ReadLe32(&bytes_[offset + 4]);
    resource.codePage = ReadLe32(&bytes_[offset + 8]);
    // The data may lie in any section, the resource section or another.
    const PeLayout::Section* section = SectionAt(layout_, rva);
    if (section == nullptr) Damaged("the data of " + Describe(resource) + " at " + Hex(rva) + " lies in no section");
    const std::uint32_t at = rva - section->virtualAddress;
    // SectionAt guarantees that at is below the extent, so the subtraction cannot wrap.
    if (Extent(*section) - at < size)
      Damaged("the data of " + Describe(resource) + " runs past the end of section " + Printable(section->name));
    // Entries sharing data could make a small file claim far more memory
    // than it holds; no linker shares it.
    dataBytes_ += size;
    // Checked before the buffer is allocated, so a huge claimed size ends in an error and not in a
    // huge allocation.
    if (dataBytes_ > program_.size()) Damaged("the resources' data adds up to more than the whole program");
    // Bytes the section holds beyond the file's data are zeros in memory.
    resource.data.assign(size, 0);
    // For a section with 0x200 bytes in the file and 0x1000 in memory, a resource at 0x1F0 of size
    // 0x20 gets 0x10 bytes copied and keeps 0x10 zeros.
    if (at < FileBacked(*section)) {
      const std::size_t from = std::size_t{section->rawOffset} + at;
      std::copy_n(program_.begin() + from, std::min(size, FileBacked(*section) - at), resource.data.begin());
    }
  }

  std::span<const std::uint8_t> program_;
  const PeLayout& layout_;
  std::span<const std::uint8_t> bytes_;  // from the resource directory to its section's end in the file
  // Offsets of the directories visited so far, at all levels.
  std::set<std::uint32_t> seen_;
  std::size_t entries_ = 0;
  // Sum of the data sizes read so far; 64 bits wide, so that adding 32-bit sizes does not wrap
  // before the comparison.
  std::uint64_t dataBytes_ = 0;
};

[[noreturn]] void TooBig(const PeLayout& layout, std::uint64_t imageSize) {
  throw PackError("the resources are too big for a " + std::string(layout.pe32Plus ? "64" : "32") +
                  "-bit Windows program: its image would take " + std::to_string(imageSize) + " bytes, " +
                  std::to_string(ImageSizeLimit(layout)) + " at most");
}

// True when the base relocations, where they lie in the file, name no
// address at or above limit, so that what lies there may change or move.
bool RelocationsStayBelow(std::span<const std::uint8_t> program, const PeLayout& layout,
                          PeLayout::DataDirectory relocations, std::uint32_t limit) {
  // A program without base relocations patches nothing, so nothing can point into the area.
  // Relocations that cannot be read in full count as a no below, which sends the caller to
  // appending.
  if (relocations.rva == 0 || relocations.size == 0) return true;
  const PeLayout::Section* section = SectionAt(layout, relocations.rva);
  if (section == nullptr) return false;
  const std::uint32_t at = relocations.rva - section->virtualAddress;
  if (at > FileBacked(*section) || FileBacked(*section) - at < relocations.size) return false;
  const std::uint8_t* blocks = &program[section->rawOffset + at];
  // Each block is an 8-byte header with page address and block size, then 2-byte entries. A block
  // size under 8 is refused because it could stop pos from advancing; one beyond the rest would
  // make the unsigned remainder wrap.
  for (std::size_t pos = 0; relocations.size - pos >= 8;) {
    const std::uint32_t page = ReadLe32(blocks + pos);
    const std::uint32_t blockSize = ReadLe32(blocks + pos + 4);
    if (blockSize < 8 || blockSize > relocations.size - pos) return false;
    for (std::size_t entry = pos + 8; entry + 2 <= pos + blockSize; entry += 2) {
      // The top 4 bits are the type, the low 12 the offset in the page. With limit 0x5000 and page
      // 0x4000, the value 0x3FF8 ends exactly at 0x5000 and passes, while 0x3FF9 does not.
      const std::uint16_t value = ReadLe16(blocks + entry);
      // Type 0 pads a block; every other type patches up to 8 bytes.
      if ((value >> 12) != 0 && std::uint64_t{page} + (value & 0xFFF) + 8 > limit) return false;
    }
    pos += blockSize;
  }
  return true;
}

// The index of the resource section when it can be rewritten at its own
// address: it starts with the resource directory, nothing else the headers
// name lies in it, every section before it ends before it, and every one
// after it holds the base relocations alone (discardable, read-only), which
// name addresses elsewhere, never their own, and can move.
std::optional<std::size_t> RewritableResourceSection(std::span<const std::uint8_t> program, const PeLayout& layout) {
  // Needs a data directory list that reaches the resource entry; ReplaceResources checks that
  // before calling.
  const std::vector<PeLayout::DataDirectory>& directories = layout.dataDirectories;
  const std::uint32_t root = directories[kResourceDirectory].rva;
  const auto found = std::find_if(layout.sections.begin(), layout.sections.end(), [&](const PeLayout::Section& s) {
    return s.virtualAddress == root && s.rawSize > 0;
  });
  if (root == 0 || found == layout.sections.end()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(found - layout.sections.begin());
  const PeLayout::Section& resources = *found;
  // The headers stay where they are, in front of it.
  if (resources.rawOffset < layout.sizeOfHeaders ||
      resources.rawOffset < layout.sectionTableOffset + kSectionHeaderSize * layout.sectionCount)
    return std::nullopt;
  const PeLayout::DataDirectory relocations =
      directories.size() > kRelocationDirectory ? directories[kRelocationDirectory] : PeLayout::DataDirectory{};

  // The security entry holds a file offset, not an address, so it cannot be compared here; the
  // relocations get their own checks below. Any other directory must end at or before the
  // resources, which also rules out one in a later section, since those sections may move.
  for (std::size_t i = 0; i < directories.size(); ++i) {
    if (i == kResourceDirectory || i == kSecurityDirectory || i == kRelocationDirectory || directories[i].rva == 0)
      continue;
    if (std::uint64_t{directories[i].rva} + directories[i].size > resources.virtualAddress) return std::nullopt;
  }
  // Earlier sections must end before the resources both in memory and in the file, because
  // RewriteInPlace copies everything up to the resources' raw offset unchanged.
  for (std::size_t i = 0; i < index; ++i) {
    const PeLayout::Section& s = layout.sections[i];
    if (std::uint64_t{s.virtualAddress} + Extent(s) > resources.virtualAddress) return std::nullopt;
    if (s.rawSize > 0 && std::uint64_t{s.rawOffset} + s.rawSize > resources.rawOffset) return std::nullopt;
  }
  // These ends advance with each later section, so the sections must follow one another without
  // overlap in memory and in the file, the order in which RewriteInPlace lays them out again.
  std::uint64_t virtualEnd = std::uint64_t{resources.virtualAddress} + Extent(resources);
  std::uint64_t rawEnd = std::uint64_t{resources.rawOffset} + resources.rawSize;
  for (std::size_t i = index + 1; i < layout.sections.size(); ++i) {
    const PeLayout::Section& s = layout.sections[i];
    if ((s.characteristics & kDiscardable) == 0 || (s.characteristics & (kWritable | kExecutable)) != 0)
      return std::nullopt;
    if (s.virtualAddress < virtualEnd || (s.rawSize > 0 && s.rawOffset < rawEnd)) return std::nullopt;
    // A later section must contain the whole relocation directory. A program that has a later
    // section but no relocation directory fails here, as its address 0 lies below the section.
    if (relocations.rva < s.virtualAddress ||
        std::uint64_t{relocations.rva} + relocations.size > std::uint64_t{s.virtualAddress} + Extent(s))
      return std::nullopt;
    virtualEnd = std::uint64_t{s.virtualAddress} + Extent(s);
    if (s.rawSize > 0) rawEnd = std::uint64_t{s.rawOffset} + s.rawSize;
  }
  // The relocations must not lie in the resource section itself either.
  if (index + 1 == layout.sections.size() && relocations.rva != 0 &&
      std::uint64_t{relocations.rva} + relocations.size > resources.virtualAddress)
    return std::nullopt;
  if (!RelocationsStayBelow(program, layout, relocations, resources.virtualAddress)) return std::nullopt;
  return index;
}

// Writes the changed headers (the sections from firstChanged on, their
// count, the sizes, the data directories) and the checksum into file.
std::vector<std::uint8_t> FinishProgram(std::vector<std::uint8_t> file, const PeLayout& before,
                                        const PeLayout& after, std::size_t firstChanged) {
  // The image end is computed in 64 bits and checked before it is narrowed for the header field.
  const std::uint64_t imageEnd = ImageEnd(after);
  if (imageEnd > ImageSizeLimit(before) || file.size() > 0xFFFFFFFFu) TooBig(before, imageEnd);
  std::uint8_t* headers = file.data();
  // Header positions come from before, since the headers themselves do not move; values come from
  // after. Sections in front of firstChanged keep their headers as copied.
  for (std::size_t i = firstChanged; i < after.sections.size(); ++i)
    WriteSectionHeader(headers + before.sectionTableOffset + kSectionHeaderSize * i, after.sections[i]);
  WriteLe16(headers + before.coffHeaderOffset + 2, static_cast<std::uint16_t>(after.sections.size()));
  WriteLe32(headers + before.optionalHeaderOffset + 8, after.sizeOfInitializedData);
  WriteLe32(headers + before.optionalHeaderOffset + 56, static_cast<std::uint32_t>(imageEnd));
  for (std::size_t i = 0; i < after.dataDirectories.size(); ++i) {
    if (i == kSecurityDirectory) continue;  // a file offset, and empty here
    WriteLe32(headers + before.dataDirectoryOffset + 8 * i, after.dataDirectories[i].rva);
    WriteLe32(headers + before.dataDirectoryOffset + 8 * i + 4, after.dataDirectories[i].size);
  }
  // The sum covers the whole file, so this has to stay the last change; a later write to any byte
  // would make it stale.
  PeChecksum checksum(before.checkSumOffset);
  checksum.Add(file);
  WriteLe32(headers + before.checkSumOffset, checksum.Finish());
  return file;
}

// The change is signed because a rewritten section may shrink. The total comes from the file and
// may not match its sections: 0x200 with a change of -0x400 gives 0 and does not wrap.
std::uint32_t AddInitialised(std::uint32_t total, std::int64_t change) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{total} + change, 0, 0xFFFFFFFFu));
}

// Requires an index from RewritableResourceSection, whose checks make it valid to drop the old
// section and shift those after it.
std::vector<std::uint8_t> RewriteInPlace(std::span<const std::uint8_t> program, const PeLayout& layout,
                                         std::size_t index, const ResourceTable& table) {
  PeLayout after = layout;
  PeLayout::Section& resources = after.sections[index];
  // The section keeps its address, so the data entries can be built for it before the new size is
  // known to anyone else.
  const std::vector<std::uint8_t> bytes = BuildResourceSection(table, resources.virtualAddress);
  // The virtual size is exact while the raw size is padded: 1300 bytes with a file alignment of
  // 512 give a raw size of 1536.
  resources.virtualSize = static_cast<std::uint32_t>(bytes.size());
  resources.rawSize = static_cast<std::uint32_t>(AlignUp(bytes.size(), layout.fileAlignment));
  if ((resources.characteristics & kInitialisedData) != 0)
    after.sizeOfInitializedData = AddInitialised(
        layout.sizeOfInitializedData, std::int64_t{resources.rawSize} - layout.sections[index].rawSize);
  after.dataDirectories[kResourceDirectory] = {resources.virtualAddress, resources.virtualSize};

  // Copies the headers and earlier sections as they are; the old resource bytes are left out, and
  // later sections are added again below.
  std::vector<std::uint8_t> file(program.begin(), program.begin() + resources.rawOffset);
  file.insert(file.end(), bytes.begin(), bytes.end());
  file.resize(std::size_t{resources.rawOffset} + resources.rawSize, 0);
  std::uint64_t next = AlignUp(std::uint64_t{resources.virtualAddress} + resources.rawSize, layout.sectionAlignment);
  for (std::size_t i = index + 1; i < after.sections.size(); ++i) {
    const PeLayout::Section& old = layout.sections[i];
    PeLayout::Section& moved = after.sections[i];
    // Checked before next is narrowed to 32 bits for the section's address.
    if (next + std::max(old.virtualSize, old.rawSize) > ImageSizeLimit(layout)) TooBig(layout, next);
    moved.virtualAddress = static_cast<std::uint32_t>(next);
    // A section without file data still gets a new address but takes no room in the file.
    if (old.rawSize > 0) {
      moved.rawOffset = static_cast<std::uint32_t>(AlignUp(file.size(), layout.fileAlignment));
      file.resize(moved.rawOffset, 0);
      file.insert(file.end(), program.begin() + old.rawOffset, program.begin() + old.rawOffset + old.rawSize);
    }
    // Directories inside the moved section shift by the same distance: one at 0x9010 in a section
    // that goes from 0x9000 to 0xB000 ends up at 0xB010. The comparison uses the section's old
    // address, as the directories still hold old addresses.
    for (std::size_t d = 0; d < after.dataDirectories.size(); ++d) {
      PeLayout::DataDirectory& directory = after.dataDirectories[d];
      if (d != kSecurityDirectory && directory.rva >= old.virtualAddress &&
          directory.rva - old.virtualAddress < Extent(old))
        directory.rva = directory.rva - old.virtualAddress + moved.virtualAddress;
    }
    next = AlignUp(next + std::max(old.virtualSize, old.rawSize), layout.sectionAlignment);
  }
  return FinishProgram(std::move(file), layout, after, index);
}

// The existing sections keep their addresses and file offsets, so this also works where something
// else shares the old resource section. The old resource bytes stay in the file; only the
// directory entry turns to the new section.
std::vector<std::uint8_t> AppendResourceSection(std::span<const std::uint8_t> program, const PeLayout& layout,
                                                const ResourceTable& table) {
  // One header for the resources and one for the payload section after them.
  if (FreeSectionHeaders(layout, program) < 2)
    throw PackError("the program's headers have no room for a new resource section and the payload section");
  // The address must be settled before the section is built, because it goes into every data
  // entry.
  const std::uint64_t rva = ImageEnd(layout);
  if (rva >= ImageSizeLimit(layout)) TooBig(layout, rva);
  const std::vector<std::uint8_t> bytes = BuildResourceSection(table, static_cast<std::uint32_t>(rva));

  PeLayout after = layout;
  PeLayout::Section section;
  section.name = ".rsrc";
  section.virtualSize = static_cast<std::uint32_t>(bytes.size());
  section.virtualAddress = static_cast<std::uint32_t>(rva);
  section.rawSize = static_cast<std::uint32_t>(AlignUp(bytes.size(), layout.fileAlignment));
  section.rawOffset = static_cast<std::uint32_t>(AlignUp(program.size(), layout.fileAlignment));
  section.characteristics = kReadOnlyDataCharacteristics;
  after.sections.push_back(section);
  after.sizeOfInitializedData = AddInitialised(layout.sizeOfInitializedData, section.rawSize);
  after.dataDirectories[kResourceDirectory] = {section.virtualAddress, section.virtualSize};

  std::vector<std::uint8_t> file(program.begin(), program.end());
  file.resize(section.rawOffset, 0);
  file.insert(file.end(), bytes.begin(), bytes.end());
  file.resize(std::size_t{section.rawOffset} + section.rawSize, 0);
  // The old section count is the index of the added section, so only its header is written.
  return FinishProgram(std::move(file), layout, after, layout.sections.size());
}

}  // namespace

// A program without resources gives an empty table, not an error. The table owns copies of the
// data and does not depend on program afterwards.
ResourceTable ReadResources(std::span<const std::uint8_t> program) {
  const PeLayout layout = ReadPeLayout(program);
  if (layout.dataDirectories.size() <= kResourceDirectory || layout.dataDirectories[kResourceDirectory].rva == 0)
    return {};
  return ResourceReader(program, layout, layout.dataDirectories[kResourceDirectory].rva).Read();
}

// The result is valid only at rva. The table may be in any order; duplicates throw. An empty table
// still gives a root directory of 16 bytes with no entries.
std::vector<std::uint8_t> BuildResourceSection(const ResourceTable& table, std::uint32_t rva) {
  std::vector<const Resource*> sorted;
  for (const Resource& resource : table) sorted.push_back(&resource);
  std::stable_sort(sorted.begin(), sorted.end(), KeyLess);
  // Where each type and each (type, name) begins in sorted, with the end as
  // the last element of each.
  std::vector<std::size_t> typeStarts, nameStarts;
  // Sorting made each type and each name one unbroken run, so noting where the runs begin
  // describes the whole tree. A new type always starts a new name too, even if the name equals the
  // previous one.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && SameKey(*sorted[i - 1], *sorted[i]))
      throw PackError("two resources of " + Describe(*sorted[i]));
    const bool newType = i == 0 || !(sorted[i - 1]->type == sorted[i]->type);
    if (newType) typeStarts.push_back(i);
    if (newType || !(sorted[i - 1]->name == sorted[i]->name)) nameStarts.push_back(i);
  }
  const std::size_t typeCount = typeStarts.size(), nameCount = nameStarts.size();
  typeStarts.push_back(sorted.size());
  nameStarts.push_back(sorted.size());
  // The names of type t are nameStarts[typeNames[t]] to nameStarts[typeNames[t + 1]].
  std::vector<std::size_t> typeNames;
  // For (type 3, name 1), (3, 2) and (14, 1), one language each, typeStarts is 0, 2, 3 and
  // nameStarts is 0, 1, 2, 3, which makes typeNames 0, 2, 3.
  for (std::size_t t = 0, n = 0; t <= typeCount; ++t) {
    while (n < nameCount && nameStarts[n] < typeStarts[t]) ++n;
    typeNames.push_back(n);
  }

  // Offsets first: directories, breadth first, then the data entries, the
  // strings and the data.
  const auto directorySize = [](std::size_t entries) { return kDirectorySize + kEntrySize * entries; };
  // In that example the root takes 32 bytes, the type directories start at 32 and 64, the name
  // directories at 88, 112 and 136, and the data entries at 160.
  std::uint64_t at = directorySize(typeCount);
  std::vector<std::uint64_t> typeDirectory(typeCount), nameDirectory(nameCount);
  for (std::size_t t = 0; t < typeCount; ++t) {
    typeDirectory[t] = at;
    at += directorySize(typeNames[t + 1] - typeNames[t]);
  }
  for (std::size_t n = 0; n < nameCount; ++n) {
    nameDirectory[n] = at;
    at += directorySize(nameStarts[n + 1] - nameStarts[n]);
  }
  const std::uint64_t dataEntries = at;
  at += kDataEntrySize * sorted.size();
  // Each distinct text is stored once, even when types and names share it. The pointers in strings
  // refer to keys inside table, which stays unchanged during the call.
  std::map<std::u16string, std::uint64_t> stringOffsets;
  std::vector<const std::u16string*> strings;
  const auto addString = [&](const ResourceKey& key) {
    if (!key.IsText() || stringOffsets.count(key.name) != 0) return;
    if (key.name.size() > 0xFFFF) throw PackError("a resource name of more than 65535 characters");
    stringOffsets[key.name] = at;
    strings.push_back(&key.name);
    at += 2 + 2 * key.name.size();
  };
  for (std::size_t t = 0; t < typeCount; ++t) addString(sorted[typeStarts[t]]->type);
  for (std::size_t n = 0; n < nameCount; ++n) addString(sorted[nameStarts[n]]->name);
  std::vector<std::uint64_t> dataOffsets(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Each resource's data starts on a multiple of 8: after strings that end at 210, the next data
    // begins at 216.
    dataOffsets[i] = AlignUp(at, 8);
    at = dataOffsets[i] + sorted[i]->data.size();
  }
  // This bound makes the later narrowing to 32 bits valid and keeps the high bit free for the
  // flags in directory entries.
  if (at > kMaxSectionSize || rva + at > 0xFFFFFFFFu)
    throw PackError("the resources take " + std::to_string(at) + " bytes, more than a resource section at " +
                    Hex(rva) + " can hold");

  std::vector<std::uint8_t> out(static_cast<std::size_t>(at), 0);
  // Every type and name key went through addString above; for a missing one the map lookup would
  // insert offset 0 and point the name at the root directory.
  const auto nameField = [&](const ResourceKey& key) {
    return key.IsText() ? kHighBit | static_cast<std::uint32_t>(stringOffsets[key.name]) : std::uint32_t{key.id};
  };
  // A directory's header, then its entries: text keys first, which the
  // order already puts before numbers.
  const auto writeDirectory = [&](std::uint64_t offset, std::size_t first, std::size_t end, auto&& keyOf,
                                  auto&& targetOf) {
    std::size_t named = 0;
    for (std::size_t i = first; i < end; ++i) {
      const std::uint32_t name = keyOf(i);
      named += (name & kHighBit) != 0;
      WriteLe32(&out[offset + kDirectorySize + kEntrySize * (i - first)], name);
      WriteLe32(&out[offset + kDirectorySize + kEntrySize * (i - first) + 4], targetOf(i));
    }
    WriteLe16(&out[offset + 12], static_cast<std::uint16_t>(named));
    WriteLe16(&out[offset + 14], static_cast<std::uint16_t>(end - first - named));
  };
  writeDirectory(
      0, 0, typeCount, [&](std::size_t t) { return nameField(sorted[typeStarts[t]]->type); },
      [&](std::size_t t) { return kHighBit | static_cast<std::uint32_t>(typeDirectory[t]); });
  for (std::size_t t = 0; t < typeCount; ++t)
    writeDirectory(
        typeDirectory[t], typeNames[t], typeNames[t + 1],
        [&](std::size_t n) { return nameField(sorted[nameStarts[n]]->name); },
        [&](std::size_t n) { return kHighBit | static_cast<std::uint32_t>(nameDirectory[n]); });
  // The last level's targets carry no high bit, which marks them as data entries; the entries
  // stand in sorted order, so resource i has entry i.
  for (std::size_t n = 0; n < nameCount; ++n)
    writeDirectory(
        nameDirectory[n], nameStarts[n], nameStarts[n + 1],
        [&](std::size_t i) { return std::uint32_t{sorted[i]->language}; },
        [&](std::size_t i) { return static_cast<std::uint32_t>(dataEntries + kDataEntrySize * i); });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    std::uint8_t* entry = &out[dataEntries + kDataEntrySize * i];
    // The data address is relative to the image, not the section: data at offset 208 of a section
    // at 0x5000 is recorded as 0x50D0.
    WriteLe32(entry, static_cast<std::uint32_t>(rva + dataOffsets[i]));
    WriteLe32(entry + 4, static_cast<std::uint32_t>(sorted[i]->data.size()));
    WriteLe32(entry + 8, sorted[i]->codePage);
    // Empty data at the very end has an offset equal to the buffer's size, which must not be
    // indexed.
    if (!sorted[i]->data.empty())
      std::memcpy(&out[dataOffsets[i]], sorted[i]->data.data(), sorted[i]->data.size());
  }
  for (const std::u16string* text : strings) {
    std::uint8_t* string = &out[stringOffsets[*text]];
    WriteLe16(string, static_cast<std::uint16_t>(text->size()));
    for (std::size_t i = 0; i < text->size(); ++i) WriteLe16(string + 2 + 2 * i, (*text)[i]);
  }
  return out;
}

// Returns a new program and leaves the input alone. The table replaces all existing resources, so
// those to be kept must be in it.
std::vector<std::uint8_t> ReplaceResources(std::span<const std::uint8_t> program, const ResourceTable& table) {
  const PeLayout layout = ReadPeLayout(program);
  // Comes before either way of writing, as RewriteInPlace copies only headers and sections and
  // would lose bytes behind them.
  RefuseDataAfterSections(layout, program);
  if (layout.dataDirectories.size() <= kResourceDirectory)
    throw PackError("the program's headers have no entry for a resource directory");
  // No resources before and none wanted: the program is returned byte for byte, checksum included.
  if (layout.dataDirectories[kResourceDirectory].rva == 0 && table.empty())
    return std::vector<std::uint8_t>(program.begin(), program.end());
  // Rewriting is tried first because it needs no new section header, while appending needs two
  // free ones.
  if (const std::optional<std::size_t> index = RewritableResourceSection(program, layout))
    return RewriteInPlace(program, layout, *index, table);
  return AppendResourceSection(program, layout, table);
}

}  // namespace tavo::packer
