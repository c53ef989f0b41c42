// unpack and list: look inside a payload without writing its files.
#include <cstdio>

#include "commands.h"
#include "entry_names.h"
#include "payload/image_format.h"
#include "tool_support.h"

namespace tavopack {

int RunUnpack(const std::string& payload, const std::string& output) {
  PayloadReader reader(payload);
  const std::vector<std::uint8_t> image = reader.Decode();
  WriteFileBytes(output, image.data(), image.size());
  return 0;
}

int RunList(const std::string& payload, unsigned codePage) {
  PayloadReader reader(payload);
  const std::vector<std::uint8_t> image = reader.Decode();
  const auto size = static_cast<std::uint32_t>(image.size());

  tavo::CrcTable crc;
  tavo::BuildCrcTable(crc);
  tavo::ImageHeader header;
  if (const tavo::ImageFault fault = tavo::CheckImageHeader(crc, image.data(), size, header);
      fault != tavo::ImageFault::None) {
    throw ToolError(payload + ": data error: " + tavo::DescribeImageFault(fault));
  }

  std::printf("%12s  %-6s  %s\n", "size", "check", "name");
  tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), size, header);
  EntryNames names(codePage);
  int failed = 0;
  std::uint32_t count = 0;
  for (;;) {
    tavo::ImageEntry entry;
    bool atEnd = false;
    if (const tavo::ImageFault fault = tavo::NextEntry(walk, entry, atEnd);
        fault != tavo::ImageFault::None) {
      std::fprintf(stderr, "tavopack: %s: data error after %u entries: %s\n", payload.c_str(),
                   count, tavo::DescribeImageFault(fault));
      return 1;
    }
    if (atEnd) break;
    count += 1;
    tavo::ImageFault fault = tavo::CheckEntry(crc, walk, entry, 0);
    if (fault == tavo::ImageFault::None && !names.Decode(entry.name))
      fault = tavo::ImageFault::NameNotAPath;
    // Every name is remembered, so a later look-alike of a damaged entry shows too.
    const tavo::ImageFault sameName = names.Check(entry.name);
    const std::string shown = names.Shown(entry.name);
    if (fault == tavo::ImageFault::None && sameName == tavo::ImageFault::None) {
      std::printf("%12u  %-6s  %s\n", entry.dataSize, "ok", shown.c_str());
    } else if (fault == tavo::ImageFault::None) {
      failed += 1;
      std::printf("%12u  %-6s  %s  (%s)\n", entry.dataSize, "same name", shown.c_str(),
                  tavo::DescribeImageFault(sameName));
    } else {
      failed += 1;
      std::printf("%12u  %-6s  %s  (%s)\n", entry.dataSize, "FAILED", shown.c_str(),
                  tavo::DescribeImageFault(fault));
    }
  }
  std::printf("%u entries, image %u bytes, packed %u bytes\n", count, size, reader.packedSize());
  if (failed > 0) {
    std::fprintf(stderr, "tavopack: %s: %d entries fail their checks or repeat a name\n",
                 payload.c_str(), failed);
    return 1;
  }
  return 0;
}

}  // namespace tavopack
