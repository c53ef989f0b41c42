// The unpacked archive image: a 52-byte header, a table of entries and the
// files' data, each guarded by the image checksum. One piece of code walks
// and checks it for every reader (the stub's worker, the tools).
#pragma once

#include <cstdint>

#include "payload/image_crc.h"

namespace tavo {

inline constexpr std::uint32_t kImageHeaderSize = 52;
inline constexpr std::uint32_t kEntryFixedSize = 24;
inline constexpr std::uint32_t kPathBufferSize = 512;

// Header field offsets.
inline constexpr std::uint32_t kHeaderCrcOffset = 0;
inline constexpr std::uint32_t kTableSizeOffset = 32;
inline constexpr std::uint32_t kTableOffsetOffset = 36;
inline constexpr std::uint32_t kTableCrcOffset = 40;
inline constexpr std::uint32_t kDataEndOffset = 44;

// Entry field offsets.
inline constexpr std::uint32_t kEntryNameAreaSize = 0;
inline constexpr std::uint32_t kEntryDataCrc = 4;
inline constexpr std::uint32_t kEntryDataSize = 8;
inline constexpr std::uint32_t kEntryDataOffset = 12;

// Why an image was refused. Every one of them is the same data error to the
// user; the tools name it.
enum class ImageFault {
  None,
  TooShort,          // shorter than the header
  Signature,         // bytes 4..25 are not the signature and its 0
  HeaderCrc,         // header checksum mismatch
  TableOutside,      // the table or dataEnd lies outside the image
  TableCrc,          // table checksum mismatch
  EntryOutside,      // an entry or the terminator reaches past the table
  NameUnterminated,  // no 0 within the name area
  NameUnsafe,        // the name could leave the target folder
  NameTooLong,       // the name does not fit the path buffer behind the folder
  NameNotAPath,      // the name is no text of the code page, or too long once converted
  SameName,          // a file's name is an earlier folder's, or the reverse, but for case (tools only)
  DataBounds,        // data ends past dataEnd
  DataCrc,           // data checksum mismatch
};

const char* DescribeImageFault(ImageFault fault);

struct ImageHeader {
  std::uint32_t headerCrc = 0;
  std::uint32_t tableSize = 0;
  std::uint32_t tableOffset = 0;
  std::uint32_t tableCrc = 0;
  std::uint32_t dataEnd = 0;
};

struct ImageEntry {
  std::uint32_t position = 0;  // image offset of the entry
  std::uint32_t nameAreaSize = 0;
  std::uint32_t dataCrc = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t dataOffset = 0;
  const char* name = nullptr;  // 0-terminated inside the image
};

std::uint32_t ReadLe32(const std::uint8_t* p);
void WriteLe32(std::uint8_t* p, std::uint32_t value);

// The three header checks in their order (signature, header checksum, table
// checksum), after the image has been found to hold its header, its table
// and dataEnd. On success header holds the fields.
ImageFault CheckImageHeader(const std::uint8_t* image, std::uint32_t size, ImageHeader& header);

// Walk of the entry table of an image whose header passed.
struct EntryWalk {
  const std::uint8_t* image = nullptr;
  std::uint32_t size = 0;
  ImageHeader header;
  std::uint32_t position = 0;
};

EntryWalk StartEntryWalk(const std::uint8_t* image, std::uint32_t size, const ImageHeader& header);

// Reads the entry at the walk's position and moves past it. Sets atEnd (and
// returns None) at the terminator. Every entry and the terminator must lie
// within the checksummed table, so nothing the walk uses is unguarded.
ImageFault NextEntry(EntryWalk& walk, ImageEntry& entry, bool& atEnd);

// A name is safe when it is relative and stays below the folder: not empty,
// no leading separator, no drive or stream colon, no forward slash, no empty
// or ".." component, no part that ends with a dot or a space, and no part
// that Windows takes for a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9, LPT0-9), in any case and with or without an extension. The first
// rule a name breaks, reading from its start, says why it is not; the packer
// refuses names by the same rule and tells the reason.
enum class EntryNameFault {
  None,
  NotRelative,         // empty, an empty part, a colon or a forward slash
  ParentFolder,        // a ".." part
  EndsWithDotOrSpace,  // a part ending so: Windows drops the dots and spaces
  DeviceName,
};
EntryNameFault FindEntryNameFault(const char* name);
inline bool IsSafeEntryName(const char* name) { return FindEntryNameFault(name) == EntryNameFault::None; }

// The checks made just before an entry's file is written: its name (safe,
// and fitting the path buffer behind a folder prefix of prefixLength
// characters), the bounds of its data against dataEnd, its data checksum.
ImageFault CheckEntry(const EntryWalk& walk, const ImageEntry& entry,
                      std::uint32_t prefixLength);

}  // namespace tavo
