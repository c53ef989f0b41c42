// Icons: .ico files read image by image, icon groups written into a
// program's resource table and read back, old images removed only where no
// other group uses them, damage refused with a message.
#include "packer/icon_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "packer/image_builder.h"
#include "resources/resource_ids.h"
#include "test_support.h"

namespace {

using tavo::packer::IconGroup;
using tavo::packer::IconImage;
using tavo::packer::kResourceGroupIcon;
using tavo::packer::kResourceIcon;
using tavo::packer::PackError;
using tavo::packer::ReadFirstIconGroup;
using tavo::packer::ReadIconFile;
using tavo::packer::Resource;
using tavo::packer::ResourceKey;
using tavo::packer::ResourceTable;
using tavo::packer::SetIconGroup;
using tavo::packer::SetResource;
using tavo_test::Bytes;

void Put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Put32(Bytes& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Poke32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A bitmap as icons hold it: BITMAPINFOHEADER (the height counts the colour
// and the mask rows), then pixels.
Bytes Bitmap(int size, int bitCount) {
  Bytes bytes;
  Put32(bytes, 40);
  Put32(bytes, static_cast<std::uint32_t>(size));
  Put32(bytes, static_cast<std::uint32_t>(2 * size));
  Put16(bytes, 1);
  Put16(bytes, static_cast<std::uint32_t>(bitCount));
  bytes.resize(40, 0);
  const auto pixelBytes = static_cast<std::size_t>(size * size * bitCount / 8 + size * size / 8);
  const Bytes pixels = tavo_test::PatternBytes(pixelBytes, static_cast<std::uint8_t>(size));
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  return bytes;
}

// The start of a PNG file (signature and header chunk) and some bytes: the
// packer never decodes the images, it only tells the two kinds apart.
Bytes Png(int size) {
  Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(size >> shift));
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(size >> shift));
  const Bytes rest = tavo_test::PatternBytes(301, 7);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

IconImage Image(int size, int bitCount, Bytes data) {
  const auto side = static_cast<std::uint8_t>(size == 256 ? 0 : size);
  return {side, side, static_cast<std::uint8_t>(bitCount < 8 ? 1 << bitCount : 0), 1,
          static_cast<std::uint16_t>(bitCount), std::move(data)};
}

// An .ico file written here: the directory, then the images in order.
Bytes IcoFile(const std::vector<IconImage>& images) {
  Bytes file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, static_cast<std::uint32_t>(images.size()));
  std::size_t offset = 6 + 16 * images.size();
  for (const IconImage& image : images) {
    file.insert(file.end(), {image.width, image.height, image.colorCount, 0});
    Put16(file, image.planes);
    Put16(file, image.bitCount);
    Put32(file, static_cast<std::uint32_t>(image.data.size()));
    Put32(file, static_cast<std::uint32_t>(offset));
    offset += image.data.size();
  }
  for (const IconImage& image : images) file.insert(file.end(), image.data.begin(), image.data.end());
  return file;
}

std::vector<IconImage> SeveralSizes() {
  return {Image(16, 4, Bitmap(16, 4)), Image(32, 32, Bitmap(32, 32)), Image(48, 8, Bitmap(48, 8)),
          Image(256, 32, Png(256))};
}

void ExpectSameImages(const std::vector<IconImage>& expected, const std::vector<IconImage>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    EXPECT_EQ(expected[i].width, actual[i].width);
    EXPECT_EQ(expected[i].height, actual[i].height);
    EXPECT_EQ(expected[i].colorCount, actual[i].colorCount);
    EXPECT_EQ(expected[i].planes, actual[i].planes);
    EXPECT_EQ(expected[i].bitCount, actual[i].bitCount);
    EXPECT_EQ(expected[i].data, actual[i].data);
  }
}

template <typename Call>
void ExpectRefused(Call call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const PackError& failure) {
    EXPECT_NE(std::string(failure.what()).find(message), std::string::npos) << failure.what();
  }
}

ResourceKey IconType() { return ResourceKey::Number(kResourceIcon); }
ResourceKey GroupType() { return ResourceKey::Number(kResourceGroupIcon); }

// An icon group resource written here, naming the given icons, each said to
// hold `bytes` bytes.
Resource Group(ResourceKey name, std::uint16_t language, const std::vector<std::uint16_t>& ids,
               std::uint32_t bytes = 0) {
  Bytes data;
  Put16(data, 0);
  Put16(data, 1);
  Put16(data, static_cast<std::uint32_t>(ids.size()));
  for (const std::uint16_t id : ids) {
    data.insert(data.end(), {16, 16, 0, 0});
    Put16(data, 1);
    Put16(data, 32);
    Put32(data, bytes);
    Put16(data, id);
  }
  return {GroupType(), std::move(name), language, 0, std::move(data)};
}

Resource Icon(std::uint16_t id, std::uint16_t language, Bytes data = Bitmap(16, 32)) {
  return {IconType(), ResourceKey::Number(id), language, 0, std::move(data)};
}

ResourceTable Table(std::vector<Resource> resources) {
  ResourceTable table;
  for (Resource& resource : resources) SetResource(table, std::move(resource));
  return table;
}

// The icons of a table as (number, language).
using IconList = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
IconList Icons(const ResourceTable& table) {
  IconList icons;
  for (const Resource& resource : table)
    if (resource.type == IconType()) icons.emplace_back(resource.name.id, resource.language);
  return icons;
}

Bytes DataOf(const ResourceTable& table, const ResourceKey& type, const ResourceKey& name,
             std::uint16_t language) {
  const Resource* resource = tavo::packer::FindResource(table, type, name, language);
  if (resource == nullptr) {
    ADD_FAILURE() << "no resource " << type.id << '/' << name.id << '/' << language;
    return {};
  }
  return resource->data;
}

// The icon numbers a group names.
std::vector<std::uint16_t> NamedIcons(const ResourceTable& table, const ResourceKey& name,
                                      std::uint16_t language) {
  const Resource* group = tavo::packer::FindResource(table, GroupType(), name, language);
  if (group == nullptr) return {};
  std::vector<std::uint16_t> ids;
  for (std::size_t at = 6; at + 14 <= group->data.size(); at += 14)
    ids.push_back(static_cast<std::uint16_t>(group->data[at + 12] | group->data[at + 13] << 8));
  return ids;
}

TEST(IconFile, ReadsEveryImageAsStored) {
  const std::vector<IconImage> images = SeveralSizes();
  ExpectSameImages(images, ReadIconFile(IcoFile(images)));

  // The stub's own icon: 32 and 16 pixels, 16 colours, bitmaps.
  const std::vector<IconImage> stub = ReadIconFile(
      tavo_test::ReadFileBytes(std::string(TAVO_TESTS_DIR) + "/../resources/stub.ico"));
  ASSERT_EQ(2u, stub.size());
  EXPECT_EQ(32, stub[0].width);
  EXPECT_EQ(16, stub[1].height);
  for (const IconImage& image : stub) {
    EXPECT_EQ(4, image.bitCount);
    EXPECT_EQ(40, image.data.at(0));
  }
}

TEST(IconFile, RefusesWhatIsNoUsableIcon) {
  const Bytes good = IcoFile({Image(16, 4, Bitmap(16, 4)), Image(32, 32, Png(32))});
  const std::size_t second = 6 + 16;  // the second directory entry
  const auto changed = [&good](auto change) {
    Bytes bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "shorter than its 6-byte header"},
      {"five bytes", Bytes(good.begin(), good.begin() + 5), "shorter than its 6-byte header"},
      {"reserved word set", changed([](Bytes& b) { b[0] = 1; }), "no icon file"},
      {"a cursor", changed([](Bytes& b) { b[2] = 2; }), "a cursor"},
      {"a bitmap file", Bitmap(16, 4), "no icon file"},
      {"no image", IcoFile({}), "holds no image"},
      {"directory past the end", Bytes(good.begin(), good.begin() + 6 + 16 + 8),
       "directory of 2 images runs past"},
      {"image past the end", changed([](Bytes& b) { b.pop_back(); }), "image 2 of the icon file"},
      {"offset past the end", changed([&](Bytes& b) { Poke32(b, second + 12, 0xFFFFFFF0u); }),
       "lies outside the file"},
      {"size past the end", changed([&](Bytes& b) { Poke32(b, second + 8, 0xFFFFFFFFu); }),
       "lies outside the file"},
      {"empty image", changed([&](Bytes& b) { Poke32(b, 6 + 8, 0); }), "image 1 of the icon file is empty"},
      {"neither PNG nor bitmap", changed([](Bytes& b) { b[6 + 32] = 'x'; }),
       "image 1 of the icon file is neither"},
      {"core bitmap header", changed([](Bytes& b) { b[6 + 32] = 12; }),
       "is neither a PNG image nor a bitmap"},
      {"damaged PNG signature", changed([&](Bytes& b) { b[b.size() - Png(32).size() + 1] = 'p'; }),
       "image 2 of the icon file is neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused([&] { ReadIconFile(c.file); }, c.message);
  }
}

TEST(IconGroup, TheStubsIconReadsBackAsWritten) {
  const std::vector<IconImage> images = ReadIconFile(
      tavo_test::ReadFileBytes(std::string(TAVO_TESTS_DIR) + "/../resources/stub.ico"));
  ResourceTable table;
  SetIconGroup(table, ResourceKey::Number(TAVO_IDI_MAIN), 0x0409, images);

  const std::optional<IconGroup> group = ReadFirstIconGroup(table);
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(ResourceKey::Number(TAVO_IDI_MAIN), group->name);
  EXPECT_EQ(0x0409, group->language);
  ExpectSameImages(images, group->images);

  // The group's bytes: GRPICONDIR, then 14-byte entries, each with the
  // image's size and its icon's number, 1 and 2.
  Bytes expected;
  Put16(expected, 0);
  Put16(expected, 1);
  Put16(expected, 2);
  for (std::uint16_t i = 0; i < 2; ++i) {
    expected.insert(expected.end(), {images[i].width, images[i].height, images[i].colorCount, 0});
    Put16(expected, images[i].planes);
    Put16(expected, images[i].bitCount);
    Put32(expected, static_cast<std::uint32_t>(images[i].data.size()));
    Put16(expected, i + 1u);
  }
  ASSERT_EQ(3u, table.size());
  EXPECT_EQ(expected, table.back().data);
  EXPECT_EQ((IconList{{1, 0x0409}, {2, 0x0409}}), Icons(table));

  // Several sizes, a PNG among them, under a name.
  SetIconGroup(table, ResourceKey::Text(u"APPICON"), 0x0407, SeveralSizes());
  const std::optional<IconGroup> named = ReadFirstIconGroup(table);  // names come before numbers
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(ResourceKey::Text(u"APPICON"), named->name);
  ExpectSameImages(SeveralSizes(), named->images);
  EXPECT_EQ((std::vector<std::uint16_t>{3, 4, 5, 6}),
            NamedIcons(table, ResourceKey::Text(u"APPICON"), 0x0407));
}

TEST(IconGroup, ReplacingRemovesOnlyIconsNoOtherGroupUses) {
  const ResourceKey main = ResourceKey::Number(103);
  const ResourceKey other = ResourceKey::Number(200);
  const struct {
    const char* name;
    ResourceTable table;
    std::size_t images;
    std::vector<std::uint16_t> ids;  // the new group's
    IconList icons;                  // every icon afterwards
  } cases[] = {
      {"no group before", {}, 2, {1, 2}, {{1, 0x409}, {2, 0x409}}},
      {"old icons of the group go, in every language",
       Table({Group(main, 0x409, {1, 2}), Icon(1, 0x409), Icon(2, 0x409), Icon(2, 0x407)}), 1, {1},
       {{1, 0x409}}},
      {"an icon another group names stays, and so does its number",
       Table({Group(main, 0x409, {1, 2, 3}), Group(other, 0x409, {2}), Icon(1, 0x409), Icon(2, 0x409),
              Icon(3, 0x409)}),
       3, {1, 3, 4}, {{1, 0x409}, {2, 0x409}, {3, 0x409}, {4, 0x409}}},
      {"the same name in another language is another group",
       Table({Group(main, 0x409, {1}), Group(main, 0x407, {2}), Icon(1, 0x409), Icon(2, 0x407)}), 2, {1, 3},
       {{1, 0x409}, {2, 0x407}, {3, 0x409}}},
      {"icons no group names keep their numbers, as do numbers a group names without icon",
       Table({Group(other, 0x409, {2, 9}), Icon(1, 0), Icon(2, 0)}), 2, {3, 4},
       {{1, 0}, {2, 0}, {3, 0x409}, {4, 0x409}}},
      {"a damaged group loses the icons it still names, keeps the others",
       [&] {
         ResourceTable table = Table({Group(main, 0x409, {1, 2}), Icon(1, 0x409), Icon(2, 0x409)});
         table.back().data.resize(6 + 14 + 5);  // the second entry cut short
         return table;
       }(),
       1, {1}, {{1, 0x409}, {2, 0x409}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceTable table = c.table;
    const std::vector<IconImage> images(c.images, Image(32, 32, Bitmap(32, 32)));
    SetIconGroup(table, main, 0x409, images);
    EXPECT_EQ(c.ids, NamedIcons(table, main, 0x409));
    EXPECT_EQ(c.icons, Icons(table));
    for (const std::uint16_t id : c.ids)
      EXPECT_EQ(images[0].data, DataOf(table, IconType(), ResourceKey::Number(id), 0x409));
    // The other groups as they were.
    for (const Resource& before : c.table) {
      if (before.type == GroupType() && !(before.name == main && before.language == 0x409)) {
        EXPECT_EQ(before.data, DataOf(table, GroupType(), before.name, before.language));
      }
    }
  }
}

TEST(IconGroup, RefusesImagesItCannotStore) {
  const ResourceTable before =
      Table({Group(ResourceKey::Number(103), 0x409, {1}, 5), Icon(1, 0x409, Bytes(5, 1))});
  const struct {
    const char* name;
    std::vector<IconImage> images;
    const char* message;
  } cases[] = {
      {"no image", {}, "at least one image"},
      {"an empty image", {Image(16, 4, Bitmap(16, 4)), Image(16, 4, {})}, "icon image 2 is empty"},
      {"neither PNG nor bitmap", {Image(16, 4, Bytes(100, 'x'))}, "icon image 1 is neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceTable table = before;
    ExpectRefused([&] { SetIconGroup(table, ResourceKey::Number(103), 0x409, c.images); }, c.message);
    ASSERT_EQ(before.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(before[i].data, table[i].data);
  }
}

TEST(IconGroup, ReadsTheFirstGroupAndRefusesDamage) {
  const Bytes image = Bitmap(16, 32);
  const auto size = static_cast<std::uint32_t>(image.size());
  const ResourceKey name = ResourceKey::Number(5);
  const auto withData = [](Resource group, Bytes data) {
    group.data = std::move(data);
    return group;
  };
  EXPECT_FALSE(ReadFirstIconGroup(Table({Icon(1, 0x409)})).has_value());

  // The first group is 5 in 0x0407 (numbers ascending, then languages);
  // its icon 1 is taken in the group's language where there is one, else
  // the first in directory order.
  const Bytes other = Bitmap(16, 4);
  const struct {
    const char* name;
    ResourceTable table;
  } lookups[] = {
      {"the group's language",
       Table({Group(ResourceKey::Number(7), 0x407, {1}, size), Group(name, 0x409, {1}, size),
              Group(name, 0x407, {1}, size), Icon(1, 0, other), Icon(1, 0x407, image)})},
      {"the first language",
       Table({Group(name, 0x409, {1}, size), Group(name, 0x407, {1}, size), Icon(1, 0, image),
              Icon(1, 0x409, other)})},
  };
  for (const auto& c : lookups) {
    SCOPED_TRACE(c.name);
    const std::optional<IconGroup> first = ReadFirstIconGroup(c.table);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(name, first->name);
    EXPECT_EQ(0x407, first->language);
    ASSERT_EQ(1u, first->images.size());
    EXPECT_EQ(image, first->images[0].data);
  }

  const struct {
    const char* name;
    ResourceTable table;
    std::string message;
  } cases[] = {
      {"shorter than its header", Table({withData(Group(name, 0, {}), {0, 0, 1, 0}), Icon(1, 0, image)}),
       "icon group 5 is shorter than its 6-byte header"},
      {"not an icon group",
       Table({withData(Group(name, 0, {1}, size), {0, 0, 2, 0, 1, 0}), Icon(1, 0, image)}),
       "does not start as an icon group"},
      {"no icon", Table({Group(name, 0, {})}), "icon group 5 holds no icon"},
      {"more icons than entries", Table({withData(Group(name, 0, {1}, size), [&] {
                                           Bytes data = Group(name, 0, {1}, size).data;
                                           data[4] = 3;
                                           return data;
                                         }()),
                                         Icon(1, 0, image)}),
       "lists 3 icons in 20 bytes"},
      {"a missing icon", Table({Group(name, 0, {1, 9}, size), Icon(1, 0, image)}),
       "names icon 9, which the program does not hold"},
      {"a size the icon does not have", Table({Group(name, 0, {1}, size + 1), Icon(1, 0, image)}),
       "names icon 1 of " + std::to_string(size + 1) + " bytes, but it holds " + std::to_string(size)},
      {"an icon that is no image", Table({Group(name, 0, {1}, 8), Icon(1, 0, Bytes(8, 'x'))}),
       "icon 1 is neither"},
      {"a text name in the message", Table({Group(ResourceKey::Text(u"MAIN"), 0, {4}, size)}),
       "icon group \"MAIN\" names icon 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused([&] { ReadFirstIconGroup(c.table); }, c.message);
  }
}

}  // namespace
