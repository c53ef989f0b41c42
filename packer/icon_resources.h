// Icons in two forms: an .ico file, and a program's resources, where each
// image is an RT_ICON resource of its own and an RT_GROUP_ICON resource
// lists them by number. Image bytes pass through unchanged in both
// directions, PNG-compressed ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "packer/resource_table.h"

namespace tavo::packer {

struct IconImage {
  std::uint8_t width = 0, height = 0, colorCount = 0;  // 0 width/height means 256
  std::uint16_t planes = 0, bitCount = 0;
  std::vector<std::uint8_t> data;  // a PNG file or a BITMAPINFOHEADER-led bitmap
};

// The images of an .ico file; throws PackError saying why the file is no
// usable icon file (header, count 0, entries outside the file, an image
// neither PNG nor bitmap, ...).
std::vector<IconImage> ReadIconFile(std::span<const std::uint8_t> file);

struct IconGroup {
  ResourceKey name;
  std::uint16_t language = 0;
  std::vector<IconImage> images;
};

// The first icon group in directory order (its first language) with its
// images as found in the table's RT_ICON entries, each looked up in the
// group's language first, then in any; nullopt when the table has no group.
// Throws PackError when the group is damaged (names missing icons, gives
// sizes its icons do not have, holds no icon).
std::optional<IconGroup> ReadFirstIconGroup(const ResourceTable& table);

// Makes the group `name` in `language` hold `images`: the RT_ICON entries
// that the old group of that name and language referenced, and no other
// group does, are removed (in every language, as groups name icons by number
// only); the new images become RT_ICON entries in `language` under the
// lowest numbers from 1 that no icon has and no other group names. Throws
// PackError for no images or an image that is neither PNG nor bitmap.
void SetIconGroup(ResourceTable& table, const ResourceKey& name, std::uint16_t language,
                  const std::vector<IconImage>& images);

}  // namespace tavo::packer
