/*
 * Judges an unpacked image from the outside in, each step relying on the one before.
 * CheckImageHeader proves that the table and the data end lie inside the image, StartEntryWalk
 * sets a walk at the table's first byte, and NextEntry hands out one entry per call and moves the
 * walk on. CheckEntry then tests that entry's name, data bounds and data checksum. Later steps do
 * not repeat the header's bounds checks, so a walk needs a header that passed. Entry names point
 * into the image, which must outlive them.
 */
#include "payload/image_format.h"

#include <cstring>

#include "payload/format_constants.h"

namespace tavo {

const char* DescribeImageFault(ImageFault fault) {
  switch (fault) {
    case ImageFault::None: return "no fault";
    case ImageFault::TooShort: return "the image is shorter than its header";
    case ImageFault::Signature: return "the image signature is wrong";
    case ImageFault::HeaderCrc: return "the header checksum does not match";
    case ImageFault::TableOutside: return "the entry table or the data end lies outside the image";
    case ImageFault::TableCrc: return "the entry table checksum does not match";
    case ImageFault::EntryOutside: return "an entry reaches past the entry table";
    case ImageFault::NameUnterminated: return "an entry name is not terminated";
    case ImageFault::NameUnsafe: return "an entry name would leave the target folder";
    case ImageFault::NameTooLong: return "an entry name is too long for the path buffer";
    case ImageFault::NameNotAPath:
      return "an entry name is not a text of the code page, or too long as a path";
    case ImageFault::SameName:
      return "a file and a folder of the same name, without regard to case";
    case ImageFault::DataBounds: return "an entry's data reaches past the data end";
    case ImageFault::DataCrc: return "an entry's data checksum does not match";
  }
  return "unknown fault";
}

// Each byte is widened before its shift, since a last byte of 0x80 or more shifted by 24 would not
// fit a signed int. Reading bytewise also works at any alignment.
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ImageFault CheckImageHeader(const std::uint8_t* image, std::uint32_t size, ImageHeader& header) {
  if (size < kImageHeaderSize) return ImageFault::TooShort;
  if (std::memcmp(image + kImageSignatureOffset, kImageSignature, kImageSignatureSize) != 0)
    return ImageFault::Signature;

  // The fields are stored before they are proved, so a later fault leaves header filled with
  // values that must not be used.
  header.headerCrc = ReadLe32(image + kHeaderCrcOffset);
  header.tableSize = ReadLe32(image + kTableSizeOffset);
  header.tableOffset = ReadLe32(image + kTableOffsetOffset);
  header.tableCrc = ReadLe32(image + kTableCrcOffset);
  header.dataEnd = ReadLe32(image + kDataEndOffset);
  // The sum starts at byte 4 because bytes 0 to 3 hold the checksum itself.
  if (UpdateCrc(image + 4, kImageHeaderSize - 4, ImageCrcSeed) != header.headerCrc)
    return ImageFault::HeaderCrc;

  // Sums in 64 bits: a table placed near 4 GiB must not wrap into range.
  if (std::uint64_t{header.tableOffset} + header.tableSize > size || header.dataEnd > size)
    return ImageFault::TableOutside;
  if (UpdateCrc(image + header.tableOffset, header.tableSize, ImageCrcSeed) !=
      header.tableCrc)
    return ImageFault::TableCrc;
  return ImageFault::None;
}

EntryWalk StartEntryWalk(const std::uint8_t* image, std::uint32_t size, const ImageHeader& header) {
  return EntryWalk{image, size, header, header.tableOffset};
}

ImageFault NextEntry(EntryWalk& walk, ImageEntry& entry, bool& atEnd) {
  atEnd = false;
  const std::uint64_t tableEnd = std::uint64_t{walk.header.tableOffset} + walk.header.tableSize;
  const std::uint64_t position = walk.position;
  // Only four bytes are required at first, because the terminator is just a zero size field and
  // may end the table.
  if (position + 4 > tableEnd) return ImageFault::EntryOutside;
  const std::uint8_t* p = walk.image + walk.position;
  entry.position = walk.position;
  entry.nameAreaSize = ReadLe32(p + kEntryNameAreaSize);
  // The walk stays on the terminator, so a further call reports the end again.
  if (entry.nameAreaSize == 0) {
    atEnd = true;
    return ImageFault::None;
  }
  // An entry at 52 with a name area of 8 puts the next one at 52 + 24 + 8 = 84. The 64-bit sum
  // keeps a huge area size from wrapping back into the table.
  const std::uint64_t next = position + kEntryFixedSize + entry.nameAreaSize;
  if (next > tableEnd) return ImageFault::EntryOutside;
  entry.dataCrc = ReadLe32(p + kEntryDataCrc);
  entry.dataSize = ReadLe32(p + kEntryDataSize);
  entry.dataOffset = ReadLe32(p + kEntryDataOffset);
  const char* name = reinterpret_cast<const char*>(p + kEntryFixedSize);
  // The search stops at the name area's end; the 0 it finds lets later code treat the name as a C
  // string.
  if (std::memchr(name, 0, entry.nameAreaSize) == nullptr) return ImageFault::NameUnterminated;
  entry.name = name;
  // The cast loses nothing: next is at most the table's end, which the header check held to the
  // 32-bit image size.
  walk.position = static_cast<std::uint32_t>(next);
  return ImageFault::None;
}

namespace {

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens a device instead of a file for these names in any folder,
// whatever follows a dot, and with spaces before the dot or the end ignored.
// Digit 0 and the superscript digits 1-3 of the ANSI code page count too.
bool IsDeviceName(const char* component, std::size_t length) {
  // For "nul .txt" the stem first ends at the dot, length 4, then drops the space and leaves
  // "nul".
  std::size_t stem = 0;
  while (stem < length && component[stem] != '.') ++stem;
  while (stem > 0 && component[stem - 1] == ' ') --stem;
  auto is = [&](const char* word) {
    const std::size_t n = std::strlen(word);
    if (stem != n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (FoldCase(component[i]) != word[i]) return false;
    return true;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
    return true;
  // "COM10" has a stem of five and passes as an ordinary name.
  if (stem != 4) return false;
  const char head[3] = {FoldCase(component[0]), FoldCase(component[1]), FoldCase(component[2])};
  if (std::memcmp(head, "COM", 3) != 0 && std::memcmp(head, "LPT", 3) != 0) return false;
  const auto digit = static_cast<unsigned char>(component[3]);
  return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

EntryNameFault FindEntryNameFault(const char* name) {
  // An empty name is an empty part.
  const char* component = name;
  // The loop has no end condition because the terminating 0 must close the last part like a
  // backslash does.
  for (const char* c = name;; ++c) {
    if (*c == ':' || *c == '/') return EntryNameFault::NotRelative;
    if (*c == '\\' || *c == '\0') {
      const auto length = static_cast<std::size_t>(c - component);
      // This catches leading, doubled and trailing backslashes, and guarantees that c[-1] below
      // belongs to this part.
      if (length == 0) return EntryNameFault::NotRelative;
      if (length == 2 && component[0] == '.' && component[1] == '.')
        return EntryNameFault::ParentFolder;
      // Windows drops trailing dots and spaces from a name part, so "... " or
      // ".. " would turn into the parent folder there.
      if (c[-1] == '.' || c[-1] == ' ') return EntryNameFault::EndsWithDotOrSpace;
      if (IsDeviceName(component, length)) return EntryNameFault::DeviceName;
      if (*c == '\0') return EntryNameFault::None;
      component = c + 1;
    }
  }
}

ImageFault CheckEntry(const EntryWalk& walk, const ImageEntry& entry,
                      std::uint32_t prefixLength) {
  if (!IsSafeEntryName(entry.name)) return ImageFault::NameUnsafe;
  // Equality is refused to leave room for the final 0: a prefix of 500 takes a name of 11
  // characters, not 12.
  if (prefixLength + std::strlen(entry.name) >= kPathBufferSize) return ImageFault::NameTooLong;
  // The bounds come before the checksum, which reads the whole range.
  if (std::uint64_t{entry.dataOffset} + entry.dataSize > walk.header.dataEnd)
    return ImageFault::DataBounds;
  if (UpdateCrc(walk.image + entry.dataOffset, entry.dataSize, ImageCrcSeed) != entry.dataCrc)
    return ImageFault::DataCrc;
  return ImageFault::None;
}

}  // namespace tavo
