#include "packer/icon_resources.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "packer/image_builder.h"
#include "packer/little_endian.h"
#include "packer/utf16_text.h"
#include "payload/image_format.h"

namespace tavo::packer {
namespace {

// An .ico file: ICONDIR (reserved 0, type 1, count), then one 16-byte
// ICONDIRENTRY per image (width, height, colours, reserved, planes, bit
// count, byte count, file offset). An icon group resource: the same header,
// then one 14-byte GRPICONDIRENTRY per image, the file offset replaced by
// the 16-bit number of the image's RT_ICON resource.
constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kFileEntrySize = 16;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::uint16_t kTypeIcon = 1;
constexpr std::uint16_t kTypeCursor = 2;
constexpr std::size_t kBitmapInfoHeaderSize = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  AppendLe16(out, static_cast<std::uint16_t>(value));
  AppendLe16(out, static_cast<std::uint16_t>(value >> 16));
}

ResourceKey IconType() { return ResourceKey::Number(kResourceIcon); }
ResourceKey GroupType() { return ResourceKey::Number(kResourceGroupIcon); }

std::string KeyText(const ResourceKey& key) {
  return key.IsText() ? '"' + Utf8FromUtf16(key.name) + '"' : std::to_string(key.id);
}

// What keeps the image from being an icon image, or null when it is a PNG
// file or a bitmap led by a BITMAPINFOHEADER (whose first word is its size).
const char* ImageFault(std::span<const std::uint8_t> data) {
  if (data.empty()) return "is empty";
  if (data.size() >= sizeof kPngSignature &&
      std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0)
    return nullptr;
  if (data.size() >= kBitmapInfoHeaderSize && ReadLe32(data.data()) == kBitmapInfoHeaderSize) return nullptr;
  return "is neither a PNG image nor a bitmap";
}

struct GroupEntry {
  IconImage image;  // without data
  std::uint32_t byteCount = 0;
  std::uint16_t id = 0;
};

// The entries of an icon group resource; throws PackError when its header
// or its length is wrong.
std::vector<GroupEntry> ReadGroupEntries(const Resource& group) {
  const std::span<const std::uint8_t> data = group.data;
  const std::string what = "icon group " + KeyText(group.name);
  if (data.size() < kDirectoryHeaderSize) throw PackError(what + " is shorter than its 6-byte header");
  if (Le16(data, 0) != 0 || Le16(data, 2) != kTypeIcon)
    throw PackError(what + " does not start as an icon group (0, 1)");
  const std::uint16_t count = Le16(data, 4);
  if (count == 0) throw PackError(what + " holds no icon");
  if (kDirectoryHeaderSize + std::size_t{count} * kGroupEntrySize > data.size())
    throw PackError(what + " lists " + std::to_string(count) + " icons in " + std::to_string(data.size()) +
                    " bytes");
  std::vector<GroupEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeaderSize + i * kGroupEntrySize;
    GroupEntry& entry = entries[i];
    entry.image.width = data[at];
    entry.image.height = data[at + 1];
    entry.image.colorCount = data[at + 2];
    entry.image.planes = Le16(data, at + 4);
    entry.image.bitCount = Le16(data, at + 6);
    entry.byteCount = ReadLe32(data.data() + at + 8);
    entry.id = Le16(data, at + 12);
  }
  return entries;
}

// The icon numbers a group names, as far as its entries can be read: when
// icons are removed, a damaged group keeps whatever it may still use.
std::set<std::uint16_t> NamedIcons(const Resource& group) {
  std::set<std::uint16_t> ids;
  const std::span<const std::uint8_t> data = group.data;
  if (data.size() < kDirectoryHeaderSize) return ids;
  const std::size_t count =
      std::min<std::size_t>(Le16(data, 4), (data.size() - kDirectoryHeaderSize) / kGroupEntrySize);
  for (std::size_t i = 0; i < count; ++i)
    ids.insert(Le16(data, kDirectoryHeaderSize + i * kGroupEntrySize + 12));
  return ids;
}

// The icon a group names: in the group's language if there is one, else
// the first in directory order.
const Resource* FindIcon(const ResourceTable& table, std::uint16_t id, std::uint16_t language) {
  const ResourceKey name = ResourceKey::Number(id);
  if (const Resource* same = FindResource(table, IconType(), name, language)) return same;
  for (const Resource* icon : ResourcesOfType(table, IconType()))
    if (icon->name == name) return icon;
  return nullptr;
}

}  // namespace

std::vector<IconImage> ReadIconFile(std::span<const std::uint8_t> file) {
  if (file.size() < kDirectoryHeaderSize) throw PackError("the icon file is shorter than its 6-byte header");
  const std::uint16_t type = Le16(file, 2);
  if (Le16(file, 0) == 0 && type == kTypeCursor) throw PackError("the file is a cursor, not an icon");
  if (Le16(file, 0) != 0 || type != kTypeIcon)
    throw PackError("the file is no icon file: it does not start with the words 0, 1");
  const std::uint16_t count = Le16(file, 4);
  if (count == 0) throw PackError("the icon file holds no image");
  if (kDirectoryHeaderSize + std::size_t{count} * kFileEntrySize > file.size())
    throw PackError("the icon file's directory of " + std::to_string(count) + " images runs past its end");

  std::vector<IconImage> images(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeaderSize + i * kFileEntrySize;
    const std::uint32_t size = ReadLe32(file.data() + at + 8);
    const std::uint32_t offset = ReadLe32(file.data() + at + 12);
    const std::string what = "image " + std::to_string(i + 1) + " of the icon file";
    if (std::uint64_t{offset} + size > file.size())
      throw PackError(what + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                      ") lies outside the file of " + std::to_string(file.size()) + " bytes");
    const std::span<const std::uint8_t> data = file.subspan(offset, size);
    if (const char* fault = ImageFault(data)) throw PackError(what + ' ' + fault);
    IconImage& image = images[i];
    image.width = file[at];
    image.height = file[at + 1];
    image.colorCount = file[at + 2];
    image.planes = Le16(file, at + 4);
    image.bitCount = Le16(file, at + 6);
    image.data.assign(data.begin(), data.end());
  }
  return images;
}

std::optional<IconGroup> ReadFirstIconGroup(const ResourceTable& table) {
  const std::vector<const Resource*> groups = ResourcesOfType(table, GroupType());
  if (groups.empty()) return std::nullopt;
  const Resource& group = *groups.front();
  IconGroup result{group.name, group.language, {}};
  for (GroupEntry& entry : ReadGroupEntries(group)) {
    const std::string what = "icon group " + KeyText(group.name) + " names icon " + std::to_string(entry.id);
    const Resource* icon = FindIcon(table, entry.id, group.language);
    if (icon == nullptr) throw PackError(what + ", which the program does not hold");
    // Windows reads as many bytes as the group says; a different count is
    // a group that was not written for this icon.
    if (icon->data.size() != entry.byteCount)
      throw PackError(what + " of " + std::to_string(entry.byteCount) + " bytes, but it holds " +
                      std::to_string(icon->data.size()));
    if (const char* fault = ImageFault(icon->data))
      throw PackError("icon " + std::to_string(entry.id) + ' ' + fault);
    entry.image.data = icon->data;
    result.images.push_back(std::move(entry.image));
  }
  return result;
}

void SetIconGroup(ResourceTable& table, const ResourceKey& name, std::uint16_t language,
                  const std::vector<IconImage>& images) {
  if (images.empty()) throw PackError("an icon needs at least one image");
  if (images.size() > 0xFFFF) throw PackError("an icon holds at most 65535 images");
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (const char* fault = ImageFault(images[i].data))
      throw PackError("icon image " + std::to_string(i + 1) + ' ' + fault);
    if (images[i].data.size() > 0xFFFFFFFFu)
      throw PackError("icon image " + std::to_string(i + 1) + " is larger than 4 GiB");
  }

  // Icons the old group names that another group names too stay: groups
  // name icons by number only, in no language.
  std::set<std::uint16_t> oldIcons;
  std::set<std::uint16_t> taken;  // numbers the new images must not get
  for (const Resource* group : ResourcesOfType(table, GroupType())) {
    std::set<std::uint16_t> named = NamedIcons(*group);
    const bool old = group->name == name && group->language == language;
    (old ? oldIcons : taken).merge(named);
  }
  std::set<std::uint16_t> removed;
  std::ranges::set_difference(oldIcons, taken, std::inserter(removed, removed.end()));
  const auto isRemoved = [&removed](const Resource& resource) {
    return resource.type == IconType() && !resource.name.IsText() && removed.contains(resource.name.id);
  };
  for (const Resource* icon : ResourcesOfType(table, IconType()))
    if (!icon->name.IsText() && !isRemoved(*icon)) taken.insert(icon->name.id);

  // Numbers first, so that a refusal leaves the table as it was.
  std::vector<std::uint16_t> ids;
  for (std::uint32_t next = 1; ids.size() < images.size(); ++next) {
    if (next > 0xFFFF) throw PackError("the program has no icon number left for another image");
    if (!taken.contains(static_cast<std::uint16_t>(next))) ids.push_back(static_cast<std::uint16_t>(next));
  }
  std::erase_if(table, isRemoved);

  std::vector<std::uint8_t> group;
  AppendLe16(group, 0);
  AppendLe16(group, kTypeIcon);
  AppendLe16(group, static_cast<std::uint16_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    group.insert(group.end(), {image.width, image.height, image.colorCount, 0});
    AppendLe16(group, image.planes);
    AppendLe16(group, image.bitCount);
    AppendLe32(group, static_cast<std::uint32_t>(image.data.size()));
    AppendLe16(group, ids[i]);
    SetResource(table, Resource{IconType(), ResourceKey::Number(ids[i]), language, 0, image.data});
  }
  SetResource(table, Resource{GroupType(), name, language, 0, std::move(group)});
}

}  // namespace tavo::packer
