/*
 * Reads the headers of a Windows program into a PeLayout and, from that, lays out a copy of the
 * program with one more section at its end. AddPayloadSection does the checks that can refuse a
 * stub first, then copies and pads the stub, patches its headers and computes the header checksum
 * last, because the sum covers the patched bytes. The packed bytes are never copied here: only
 * their size and their PeChecksum are needed, and that sum is joined to the one of the head.
 * Failures are thrown as PackError, before the installer's head exists.
 */
#include "packer/pe_section.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "packer/image_builder.h"
#include "payload/image_format.h"

namespace tavo::packer {
namespace {

constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kMaxDataDirectories = 16;
// A 32-bit program's image must fit below 2 GiB above its base, with the
// large-address flag (which the stub has) as without it. The flag opens the
// upper 2 GiB only on 64-bit Windows (32-bit Windows gives every program
// 2 GiB without a boot option), and the image is loaded at its base, below
// the system's own libraries near 2 GiB: what the flag gains is room for the
// allocations made as the program runs, such as the image block.
constexpr std::uint64_t kPe32AddressLimit = 0x80000000u;

// Clearing the lowest set bit leaves zero only for a power of two. Zero is ruled out separately,
// which matters because AlignUp divides by the alignments checked with this.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

[[noreturn]] void NotAProgram(const std::string& why) {
  throw PackError("not a usable Windows program: " + why);
}

}  // namespace

bool HasPeSignature(std::span<const std::uint8_t> file) {
  // The minimum of 0x40 bytes covers the four bytes read at 0x3C, so the offset can be read
  // without a further check.
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
  const std::uint32_t peOffset = Le32(file, 0x3C);
  // The sum is made in 64 bits: an offset such as 0xFFFFFFFE would wrap round to 2 in 32 bits and
  // pass the test.
  return std::uint64_t{peOffset} + 4 <= file.size() && std::memcmp(file.data() + peOffset, "PE\0\0", 4) == 0;
}

PeLayout ReadPeLayout(std::span<const std::uint8_t> file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') NotAProgram("no MZ header");
  const std::uint32_t peOffset = Le32(file, 0x3C);
  // The COFF header is included in the bound, so the section count and the optional header's size
  // can be read right after it.
  if (std::uint64_t{peOffset} + 4 + kCoffHeaderSize > file.size() ||
      std::memcmp(file.data() + peOffset, "PE\0\0", 4) != 0)
    NotAProgram("no PE header");
  const std::size_t coff = peOffset + 4;
  PeLayout layout;
  layout.coffHeaderOffset = coff;
  layout.sectionCount = Le16(file, coff + 2);
  const std::uint16_t optionalSize = Le16(file, coff + 16);
  const std::size_t optional = coff + kCoffHeaderSize;
  layout.optionalHeaderOffset = optional;
  layout.sectionTableOffset = optional + optionalSize;
  // 96 bytes is the length of the PE32 optional header without its directories. Every fixed field
  // read below ends at or before that, so this one test covers them; the directories get their own
  // bound further down.
  if (optionalSize < 96 || layout.sectionTableOffset + kSectionHeaderSize * layout.sectionCount > file.size())
    NotAProgram("the headers run past the end of the file");

  const std::uint16_t magic = Le16(file, optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) NotAProgram("unknown optional header");
  layout.pe32Plus = magic == kMagicPe32Plus;
  layout.sizeOfInitializedData = Le32(file, optional + 8);
  // The 64-bit form has an eight-byte base at 24, the 32-bit form a four-byte one at 28. Both end
  // at 32, which is why the fields from there up to the checksum are read at the same offsets for
  // either kind.
  layout.imageBase = layout.pe32Plus ? Le64(file, optional + 24) : Le32(file, optional + 28);
  layout.sectionAlignment = Le32(file, optional + 32);
  layout.fileAlignment = Le32(file, optional + 36);
  layout.sizeOfImage = Le32(file, optional + 56);
  layout.sizeOfHeaders = Le32(file, optional + 60);
  layout.checkSumOffset = optional + 64;
  layout.checkSum = Le32(file, layout.checkSumOffset);
  // AlignUp divides by both values, so a zero must not get past this point.
  if (!IsPowerOfTwo(layout.fileAlignment) || layout.fileAlignment < 512 || layout.fileAlignment > 65536 ||
      !IsPowerOfTwo(layout.sectionAlignment) || layout.sectionAlignment < layout.fileAlignment)
    NotAProgram("unusual alignments");
  // The directories the optional header declares, as far as it holds them.
  const std::size_t directoryCountOffset = optional + (layout.pe32Plus ? 108 : 92);
  layout.dataDirectoryOffset = directoryCountOffset + 4;
  // This keeps the subtraction below from wrapping and makes sure that the count field itself lies
  // inside the optional header: in the 64-bit form it ends at 112, beyond the 96 bytes checked
  // above. A 64-bit header of 240 bytes has room for (240 - 112) / 8 = 16 directories, whatever
  // larger count it declares.
  if (layout.dataDirectoryOffset <= layout.sectionTableOffset) {
    const std::size_t count = std::min<std::size_t>(
        {Le32(file, directoryCountOffset), kMaxDataDirectories,
         (layout.sectionTableOffset - layout.dataDirectoryOffset) / 8});
    for (std::size_t i = 0; i < count; ++i)
      layout.dataDirectories.push_back({Le32(file, layout.dataDirectoryOffset + 8 * i),
                                        Le32(file, layout.dataDirectoryOffset + 8 * i + 4)});
  }
  // With fewer than five directories there is no security entry, and the size stays zero, which
  // means unsigned.
  if (layout.dataDirectories.size() > kSecurityDirectory)
    layout.securityDirectorySize = layout.dataDirectories[kSecurityDirectory].size;

  // The headers' size is the starting value, so a program whose sections hold no raw data ends
  // where its headers end.
  layout.fileEnd = layout.sizeOfHeaders;
  for (std::uint16_t i = 0; i < layout.sectionCount; ++i) {
    const std::size_t at = layout.sectionTableOffset + i * kSectionHeaderSize;
    PeLayout::Section section;
    const char* name = reinterpret_cast<const char*>(file.data() + at);
    // A name of exactly eight bytes has no terminator in the file, so the length must be capped.
    section.name.assign(name, strnlen(name, 8));
    section.virtualSize = Le32(file, at + 8);
    section.virtualAddress = Le32(file, at + 12);
    section.rawSize = Le32(file, at + 16);
    section.rawOffset = Le32(file, at + 20);
    section.characteristics = Le32(file, at + 36);
    if (std::uint64_t{section.rawOffset} + section.rawSize > file.size())
      NotAProgram("section " + section.name + " runs past the end of the file");
    // Sections without raw data, such as zero-initialised ones, take no space in the file, so
    // their offset must not move the end.
    if (section.rawSize > 0) layout.fileEnd = std::max(layout.fileEnd, section.rawOffset + section.rawSize);
    layout.sections.push_back(section);
  }
  return layout;
}

const PeLayout::Section* FindSection(const PeLayout& layout, const char (&name)[8]) {
  // The terminator is compared along with a shorter name, so a match must be exact: for ".text"
  // six bytes are compared, and ".text2" does not match.
  for (const PeLayout::Section& section : layout.sections)
    if (std::memcmp(section.name.c_str(), name, std::min<std::size_t>(8, section.name.size() + 1)) == 0)
      return &section;
  return nullptr;
}

void PeChecksum::AddWord(std::uint32_t word) {
  // The carry out of 16 bits is added back at the bottom: 0xFFFF + 2 = 0x10001 becomes 2. With
  // words of at most 0xFFFF, one fold always brings sum_ back to 16 bits.
  sum_ += word;
  sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
}

void PeChecksum::Add(std::span<const std::uint8_t> bytes) {
  // The CheckSum field's four bytes count as zeros: the bytes before it,
  // then the field, then the rest.
  if (length_ < checkSumOffset_ + 4 && length_ + bytes.size() > checkSumOffset_) {
    // With the field at 216, 200 bytes already added and a part of 100, before is 16. AddPlain
    // then moves length_ to 216, so the next step finds four field bytes and leaves 80 to sum. A
    // part that ends inside the field takes only its share, and the next call goes on from there
    // with before at zero.
    const std::size_t before = length_ < checkSumOffset_ ? static_cast<std::size_t>(checkSumOffset_ - length_) : 0;
    AddPlain(bytes.first(before));
    const std::size_t field = std::min<std::size_t>(bytes.size() - before,
                                                    static_cast<std::size_t>(checkSumOffset_ + 4 - length_));
    AddZeros(field);
    bytes = bytes.subspan(before + field);
  }
  AddPlain(bytes);
}

void PeChecksum::AddPlain(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // The last part ended in the middle of a word: its byte is the low half, and the first byte here
  // becomes the high half. Without this, every later word would be paired wrongly.
  if (pendingByte_ >= 0 && !bytes.empty()) {
    AddWord(static_cast<std::uint32_t>(pendingByte_) | (std::uint32_t{bytes[0]} << 8));
    pendingByte_ = -1;
    i = 1;
  }
  // The words summed wide and folded once: the same sum, end-around carries
  // and all, without a fold per word.
  std::uint64_t total = 0;
  for (; i + 2 <= bytes.size(); i += 2) total += bytes[i] | (std::uint32_t{bytes[i + 1]} << 8);
  while (total >> 16 != 0) total = (total & 0xFFFF) + (total >> 16);
  AddWord(static_cast<std::uint32_t>(total));
  // An odd last byte waits for its partner, but length_ counts it at once.
  if (i < bytes.size()) pendingByte_ = bytes[i];
  length_ += bytes.size();
}

// End-around sums can be added in any grouping, so a part summed on its own gives the same result.
// That holds only from an even offset: after an odd one, the low and high bytes of all its words
// would change places. The later part may itself end in half a word, which carries over.
void PeChecksum::Append(const PeChecksum& later) {
  if (pendingByte_ >= 0) throw std::logic_error("a checksum can only be appended at a whole word");
  AddWord(later.sum_);
  pendingByte_ = later.pendingByte_;
  length_ += later.length_;
}

void PeChecksum::AddZeros(std::size_t count) {
  // Zero words change nothing; only the length and a pending byte matter.
  if (count == 0) return;
  // The first zero is the high half of the waiting word, so the byte's own value is the whole
  // word.
  if (pendingByte_ >= 0) {
    AddWord(static_cast<std::uint32_t>(pendingByte_));
    pendingByte_ = -1;
    count -= 1;
    length_ += 1;
  }
  length_ += count;
  // A zero left over is the low half of the next word. It must be pending as 0, not dropped, so
  // that the next byte added lands in the high half.
  if (count % 2 == 1) pendingByte_ = 0;
}

// A byte still waiting is summed as if a zero followed it, without being counted in the length.
// The length is added after folding, so the result can exceed 16 bits. Nothing is changed, so more
// bytes can be added afterwards.
std::uint32_t PeChecksum::Finish() const {
  std::uint32_t sum = sum_;
  if (pendingByte_ >= 0) {
    sum += static_cast<std::uint32_t>(pendingByte_);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + length_);
}

void RefuseDataAfterSections(const PeLayout& layout, std::span<const std::uint8_t> file) {
  // Either sign is enough. Only sizes are compared, so plain zero padding behind the last section
  // is refused as well.
  if (layout.securityDirectorySize != 0 || layout.fileEnd != file.size())
    throw PackError("the stub has data after its last section (a signature?); use an unsigned stub "
                    "and sign the installer instead");
}

std::size_t FreeSectionHeaders(const PeLayout& layout, std::span<const std::uint8_t> file) {
  // New headers go right after the last one, in space the headers already
  // take up and no section uses; it must be zeros there.
  const std::size_t tableEnd = layout.sectionTableOffset + kSectionHeaderSize * layout.sectionCount;
  std::size_t firstRaw = std::min<std::size_t>(layout.sizeOfHeaders, file.size());
  for (const PeLayout::Section& section : layout.sections)
    if (section.rawSize > 0) firstRaw = std::min<std::size_t>(firstRaw, section.rawOffset);
  // Without a gap the range searched below would run backwards.
  if (tableEnd >= firstRaw) return 0;
  const auto used = std::find_if(file.begin() + tableEnd, file.begin() + firstRaw,
                                 [](std::uint8_t b) { return b != 0; });
  // Only whole headers count. With the table ending at 472 and the first data at 1024, 552 zero
  // bytes hold 13 headers; a non-zero byte at 500 leaves 28 bytes and so none.
  return static_cast<std::size_t>(used - (file.begin() + tableEnd)) / kSectionHeaderSize;
}

std::uint64_t ImageEnd(const PeLayout& layout) {
  std::uint64_t end = AlignUp(layout.sizeOfHeaders, layout.sectionAlignment);
  // The raw size can be the larger one because it is padded to the file alignment. A section at
  // 0x3000 with sizes 0x1234 and 0x1400 ends at 0x4400, which gives 0x5000 with pages of 0x1000.
  for (const PeLayout::Section& section : layout.sections)
    end = std::max<std::uint64_t>(
        end, AlignUp(std::uint64_t{section.virtualAddress} + std::max(section.virtualSize, section.rawSize),
                     layout.sectionAlignment));
  return end;
}

std::uint64_t ImageSizeLimit(const PeLayout& layout) {
  // A 32-bit program based at 0x400000 may take 0x7FC00000 bytes. The inner minimum stops the
  // subtraction from wrapping: a base at or above 2 GiB gives a limit of zero.
  return layout.pe32Plus ? 0xFFFFFFFFu : kPe32AddressLimit - std::min(layout.imageBase, kPe32AddressLimit);
}

// The name is cleared first because a short one must be zero-padded. In a newly added header the
// fields left alone are zeros already, since FreeSectionHeaders counts only zero bytes as room.
void WriteSectionHeader(std::uint8_t* at, const PeLayout::Section& section) {
  std::memset(at, 0, 8);
  std::memcpy(at, section.name.data(), std::min<std::size_t>(8, section.name.size()));
  WriteLe32(at + 8, section.virtualSize);
  WriteLe32(at + 12, section.virtualAddress);
  WriteLe32(at + 16, section.rawSize);
  WriteLe32(at + 20, section.rawOffset);
  WriteLe32(at + 36, section.characteristics);
}

// The same calculation as rawOffset in AddPayloadSection; the two must stay in step.
std::uint64_t PayloadSectionOffset(std::span<const std::uint8_t> stub) {
  return AlignUp(stub.size(), ReadPeLayout(stub).fileAlignment);
}

PeInstaller AddPayloadSection(std::span<const std::uint8_t> stub, const char (&sectionName)[8],
                              std::span<const std::uint8_t> recordHeader,
                              const std::vector<std::span<const std::uint8_t>>& packedPieces) {
  std::uint64_t packedSize = 0;
  PeChecksum packedSum;
  // Pieces may have odd lengths: the checksum carries half a word from one to the next, so how the
  // bytes are split makes no difference.
  for (const auto& piece : packedPieces) {
    packedSize += piece.size();
    packedSum.Add(piece);
  }
  return AddPayloadSection(stub, sectionName, recordHeader, packedSize, packedSum);
}

PeInstaller AddPayloadSection(std::span<const std::uint8_t> stub, const char (&sectionName)[8],
                              std::span<const std::uint8_t> recordHeader, std::uint64_t packedSize,
                              const PeChecksum& packedSum) {
  const PeLayout layout = ReadPeLayout(stub);
  RefuseDataAfterSections(layout, stub);
  if (FindSection(layout, sectionName) != nullptr)
    throw PackError("the stub already holds a payload section; use a bare stub");
  if (FreeSectionHeaders(layout, stub) == 0) throw PackError("the stub's headers have no room for another section");

  const std::uint64_t imageEnd = ImageEnd(layout);
  const std::uint64_t recordSize = recordHeader.size() + packedSize;
  const std::uint64_t rawOffset = AlignUp(stub.size(), layout.fileAlignment);
  // With a file alignment of 512, a record of 1008 bytes takes 1024 in the file, and the 16 bytes
  // of difference become tailZeros.
  const std::uint64_t rawSize = AlignUp(recordSize, layout.fileAlignment);
  const std::uint64_t sizeOfImage = AlignUp(imageEnd + recordSize, layout.sectionAlignment);
  const std::uint64_t limit = ImageSizeLimit(layout);
  // Once this has passed, the narrowing to 32-bit fields below loses nothing: each value is no
  // larger than one of the two sums tested.
  if (sizeOfImage > limit || rawOffset + rawSize > 0xFFFFFFFFu)
    throw PackError("the payload is too big for a " + std::string(layout.pe32Plus ? "64" : "32") +
                    "-bit Windows program: the installer's image would take " +
                    std::to_string(sizeOfImage) + " bytes, " + std::to_string(limit) + " at most");

  PeInstaller installer;
  installer.head.assign(stub.begin(), stub.end());
  installer.head.resize(static_cast<std::size_t>(rawOffset), 0);
  installer.tailZeros = static_cast<std::size_t>(rawSize - recordSize);
  std::uint8_t* head = installer.head.data();

  PeLayout::Section section;
  section.name.assign(sectionName, strnlen(sectionName, 8));
  // The virtual size is the record's exact length, while the raw size includes the padding. The
  // address is imageEnd, already section-aligned and past every other section.
  section.virtualSize = static_cast<std::uint32_t>(recordSize);
  section.virtualAddress = static_cast<std::uint32_t>(imageEnd);
  section.rawSize = static_cast<std::uint32_t>(rawSize);
  section.rawOffset = static_cast<std::uint32_t>(rawOffset);
  section.characteristics = kReadOnlyDataCharacteristics;
  WriteSectionHeader(head + layout.sectionTableOffset + kSectionHeaderSize * layout.sectionCount, section);

  const std::size_t optional = layout.optionalHeaderOffset;
  WriteLe16(head + layout.coffHeaderOffset + 2, static_cast<std::uint16_t>(layout.sectionCount + 1));
  // This header field is only a total, so it is capped at its largest value where the sum would
  // not fit.
  const std::uint64_t initialised = std::uint64_t{layout.sizeOfInitializedData} + rawSize;
  WriteLe32(head + optional + 8, static_cast<std::uint32_t>(std::min<std::uint64_t>(initialised, 0xFFFFFFFFu)));
  WriteLe32(head + optional + 56, static_cast<std::uint32_t>(sizeOfImage));

  // All header changes must be made by now, and the parts go in as they lie in the file. The
  // CheckSum field counts as zero, so storing the result in it does not alter the sum.
  PeChecksum checksum(layout.checkSumOffset);
  checksum.Add(installer.head);
  checksum.Add(recordHeader);
  // The head is file-aligned and the record header 8 bytes: the packed
  // bytes start at a whole word.
  checksum.Append(packedSum);
  checksum.AddZeros(installer.tailZeros);
  WriteLe32(head + layout.checkSumOffset, checksum.Finish());
  return installer;
}

}  // namespace tavo::packer
