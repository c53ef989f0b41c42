// Adding the payload record to a finished Windows program as a section of
// its own, after the PE/COFF layout that Microsoft publishes: headers, the
// section table, alignments, the image size and the header checksum, so
// that the result is a valid program with nothing after its last section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "packer/little_endian.h"

namespace tavo::packer {

// Data directories of the optional header, by index.
inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kSecurityDirectory = 4;  // its address is a file offset
inline constexpr std::size_t kRelocationDirectory = 5;
inline constexpr std::size_t kSectionHeaderSize = 40;
// Initialised data, readable: what a compiler gives read-only data.
inline constexpr std::uint32_t kReadOnlyDataCharacteristics = 0x00000040u | 0x40000000u;

// What the headers of a Windows program say, as far as adding or replacing
// a section needs it.
struct PeLayout {
  bool pe32Plus = false;  // 64-bit form of the optional header
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t checkSum = 0;
  std::uint32_t sizeOfInitializedData = 0;
  std::size_t coffHeaderOffset = 0;
  std::size_t optionalHeaderOffset = 0;
  std::size_t checkSumOffset = 0;      // file offset of the optional header's CheckSum
  std::size_t sectionTableOffset = 0;  // file offset of the first section header
  std::uint16_t sectionCount = 0;
  std::uint32_t fileEnd = 0;  // end of the last section's raw data (or of the headers)
  struct Section {
    std::string name;
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t characteristics = 0;
  };
  std::vector<Section> sections;
  struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
  };
  std::size_t dataDirectoryOffset = 0;  // file offset of the first data directory
  std::vector<DataDirectory> dataDirectories;  // as many as the header holds, 16 at most
  std::uint32_t securityDirectorySize = 0;  // a signature's certificate table
};

// The section stored under name (eight bytes, zero-padded), or null.
const PeLayout::Section* FindSection(const PeLayout& layout, const char (&name)[8]);

// True when the file carries the PE signature: "MZ", and at the offset kept
// at 0x3C the bytes "PE\0\0". Two bytes alone are no proof: a payload
// record whose packed size ends in 0x5A4D starts with "MZ" as well.
bool HasPeSignature(std::span<const std::uint8_t> file);

// Reads the headers; throws PackError naming what is wrong with a file that
// is not a Windows program or whose headers contradict its size.
PeLayout ReadPeLayout(std::span<const std::uint8_t> file);


inline std::uint64_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// What the section editors (the payload section here, the resource section
// in resource_section.h) share.
//
// Throws PackError when the file holds data after its last section's data,
// a signature's certificate table say, which a changed layout would cut off
// or leave behind.
void RefuseDataAfterSections(const PeLayout& layout, std::span<const std::uint8_t> file);
// How many more section headers fit after the table: zero bytes up to the
// first section's data and within the headers.
std::size_t FreeSectionHeaders(const PeLayout& layout, std::span<const std::uint8_t> file);
// The section-aligned end of the image in memory: past every section (each
// as long as the larger of its sizes) and the headers.
std::uint64_t ImageEnd(const PeLayout& layout);
// The largest image a program of its kind may have above its base.
std::uint64_t ImageSizeLimit(const PeLayout& layout);
// Writes a section's name, sizes, addresses and characteristics into its
// 40-byte header at; the relocation and line-number fields stay as they are.
void WriteSectionHeader(std::uint8_t* at, const PeLayout::Section& section);

// The header checksum as Windows computes it: 16-bit words summed with end-
// around carry, the CheckSum field itself counted as zero, plus the file's
// length. Parts are fed in file order; any part may have an odd length.
class PeChecksum {
 public:
  // For bytes that do not hold the CheckSum field: a part summed on its own.
  PeChecksum() = default;
  explicit PeChecksum(std::size_t checkSumOffset) : checkSumOffset_(checkSumOffset) {}
  void Add(std::span<const std::uint8_t> bytes);
  void AddZeros(std::size_t count);
  // Adds a part summed on its own that follows the bytes added so far,
  // which must end at a whole word (an even length).
  void Append(const PeChecksum& later);
  std::uint32_t Finish() const;

 private:
  void AddWord(std::uint32_t word);
  void AddPlain(std::span<const std::uint8_t> bytes);
  std::size_t checkSumOffset_ = SIZE_MAX;  // SIZE_MAX: no field among the bytes (its end wraps below any length)
  std::uint64_t length_ = 0;
  std::uint32_t sum_ = 0;
  int pendingByte_ = -1;  // the low byte of a word whose high byte is still to come
};

// An installer laid out from a stub and a payload record, to be written as:
// head, then the record's header and packed bytes, then tailZeros zero bytes.
// head is the stub with its headers updated and padded to the new section.
struct PeInstaller {
  std::vector<std::uint8_t> head;
  std::size_t tailZeros = 0;
};

// Adds a section named sectionName (8 bytes, zero-padded) holding the record
// (its 8-byte header, then the packed bytes) as initialised read-only data.
// Throws PackError when the stub has no room for another section header,
// carries data after its last section (a signature, say: sign the installer
// instead), already has such a section, or when the result would exceed
// what a Windows program of its kind can be.
PeInstaller AddPayloadSection(std::span<const std::uint8_t> stub, const char (&sectionName)[8],
                              std::span<const std::uint8_t> recordHeader,
                              const std::vector<std::span<const std::uint8_t>>& packedPieces);
// The same for packed bytes written out as they were made: their size, and
// their checksum summed on its own.
PeInstaller AddPayloadSection(std::span<const std::uint8_t> stub, const char (&sectionName)[8],
                              std::span<const std::uint8_t> recordHeader, std::uint64_t packedSize,
                              const PeChecksum& packedSum);
// Where AddPayloadSection puts the record in the file: the size of its head.
std::uint64_t PayloadSectionOffset(std::span<const std::uint8_t> stub);
inline PeInstaller AddPayloadSection(std::span<const std::uint8_t> stub,
                                     const char (&sectionName)[8],
                                     std::span<const std::uint8_t> recordHeader,
                                     std::span<const std::uint8_t> packed) {
  return AddPayloadSection(stub, sectionName, recordHeader, std::vector{packed});
}

}  // namespace tavo::packer
