// A Windows program's resources read from and written back to its resource
// section, after the PE/COFF layout that Microsoft publishes: three levels
// of directories (type, name, language) leading to data entries, which give
// each resource's bytes by their address in the image.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packer/resource_table.h"

namespace tavo::packer {

// The program's resources, in directory order; an empty table when it has
// none. The program may come from anywhere (a product's damaged or hostile
// Setup.exe): every offset and size is checked, and a directory reached
// twice, a fourth level, a name or data outside the file, more than
// kMaxResourceEntries directory entries or more data than the whole program
// are refused with PackError naming what is damaged.
ResourceTable ReadResources(std::span<const std::uint8_t> program);

// At most this many directory entries over all three levels (a large
// program's thousands of string blocks and icons stay far below it).
inline constexpr std::size_t kMaxResourceEntries = 65536;

// The bytes of a resource section that starts at rva: every directory,
// breadth first and each in directory order, then the data entries, then
// the name strings (each text once), then the data, each item aligned to 8
// bytes; time stamps and version fields are zero, so the same table always
// gives the same bytes. Throws PackError for a table the format cannot hold
// (two resources under one key, a name over 65,535 characters, a section
// past 2 GiB or the 4 GiB address space).
std::vector<std::uint8_t> BuildResourceSection(const ResourceTable& table, std::uint32_t rva);

// The whole program with its resources replaced by table: the image size,
// the initialised-data size, the section's sizes, the resource directory
// and the header checksum set. When every section after the resource
// section holds only the base relocations (discardable, and relocating
// nothing in or after the resource section), the section is rewritten at
// its own address and those sections move up behind it; otherwise a new
// section ".rsrc" is added after the last one and the old one stays,
// unused. The result still takes the payload section. Throws PackError for
// a program with data after its last section (a signature, say) or no room
// for the section headers needed.
std::vector<std::uint8_t> ReplaceResources(std::span<const std::uint8_t> program, const ResourceTable& table);

}  // namespace tavo::packer
