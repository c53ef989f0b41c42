// The image checks and the entry walk on arbitrary images. Whatever the
// checks pass must really hold: every entry and its name inside the table,
// the data inside dataEnd, the name safe and fitting the path buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "payload/image_crc.h"
#include "payload/image_format.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (64u << 20)) return 0;
  // The first byte picks the folder prefix length the names must fit behind.
  const std::uint32_t prefixLength = static_cast<std::uint32_t>(data[0]) * 2;
  // An exact-size copy, so reading past the image is caught.
  std::vector<std::uint8_t> image(data + 1, data + size);
  const auto imageSize = static_cast<std::uint32_t>(image.size());

  tavo::ImageHeader header;
  if (tavo::CheckImageHeader(image.data(), imageSize, header) != tavo::ImageFault::None)
    return 0;
  Require(std::uint64_t{header.tableOffset} + header.tableSize <= imageSize);
  Require(header.dataEnd <= imageSize);

  const std::uint64_t tableEnd = std::uint64_t{header.tableOffset} + header.tableSize;
  tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), imageSize, header);
  // Every entry takes at least 25 bytes of the table, so the walk is bounded.
  for (std::uint32_t steps = 0;; ++steps) {
    Require(steps <= header.tableSize / 25 + 1);
    tavo::ImageEntry entry;
    bool atEnd = false;
    if (tavo::NextEntry(walk, entry, atEnd) != tavo::ImageFault::None) return 0;
    if (atEnd) return 0;
    Require(entry.position >= header.tableOffset);
    Require(std::uint64_t{entry.position} + tavo::kEntryFixedSize + entry.nameAreaSize <= tableEnd);
    const std::size_t nameLength = std::strlen(entry.name);
    Require(nameLength < entry.nameAreaSize);

    const tavo::ImageFault fault = tavo::CheckEntry(walk, entry, prefixLength);
    if (fault != tavo::ImageFault::None) continue;  // the extractor stops; keep walking here
    Require(tavo::IsSafeEntryName(entry.name));
    Require(prefixLength + nameLength < tavo::kPathBufferSize);
    Require(std::uint64_t{entry.dataOffset} + entry.dataSize <= header.dataEnd);
  }
}
