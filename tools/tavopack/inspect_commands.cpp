// unpack and list: look inside a payload without writing its files.
#include <cstdio>

#include "commands.h"
#include "payload/image_format.h"
#include "tool_support.h"

namespace tavopack {

int RunUnpack(const std::string& payload, const std::string& output) {
  const PayloadFile file = ReadPayloadFile(payload);
  const std::vector<std::uint8_t> image = UnpackImage(file);
  WriteFileBytes(output, image.data(), image.size());
  return 0;
}

int RunList(const std::string& payload) {
  const PayloadFile file = ReadPayloadFile(payload);
  const std::vector<std::uint8_t> image = UnpackImage(file);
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
    const tavo::ImageFault fault = tavo::CheckEntry(crc, walk, entry, 0);
    if (fault == tavo::ImageFault::None) {
      std::printf("%12u  %-6s  %s\n", entry.dataSize, "ok", entry.name);
    } else {
      failed += 1;
      std::printf("%12u  %-6s  %s  (%s)\n", entry.dataSize, "FAILED", entry.name,
                  tavo::DescribeImageFault(fault));
    }
  }
  std::printf("%u entries, image %u bytes, packed %u bytes\n", count, size, file.view.packedSize);
  if (failed > 0) {
    std::fprintf(stderr, "tavopack: %s: %d entries fail their checks\n", payload.c_str(), failed);
    return 1;
  }
  return 0;
}

}  // namespace tavopack
