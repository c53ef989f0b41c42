// A Windows program's resources as a flat table: each resource is keyed by
// its type, its name and its language, as the resource section's three
// directory levels store them. Reading and writing the section itself is in
// resource_section.h; the table is what the rest of the packer edits.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo::packer {

// The standard resource types the packer touches, by number.
inline constexpr std::uint16_t kResourceIcon = 3;
inline constexpr std::uint16_t kResourceDialog = 5;
inline constexpr std::uint16_t kResourceString = 6;
inline constexpr std::uint16_t kResourceRawData = 10;
inline constexpr std::uint16_t kResourceGroupIcon = 14;
inline constexpr std::uint16_t kResourceVersion = 16;
inline constexpr std::uint16_t kResourceManifest = 24;

// English (United States), the language of resources made by the packer.
inline constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// A type or a name: a number, or a text (UTF-16, kept as stored).
struct ResourceKey {
  std::u16string name;  // empty when the key is a number
  std::uint16_t id = 0;

  static ResourceKey Number(std::uint16_t id) { return {{}, id}; }
  static ResourceKey Text(std::u16string name) { return {std::move(name), 0}; }
  bool IsText() const { return !name.empty(); }

  // The order of a resource directory: texts before numbers, texts by their
  // upper-cased characters (the loader searches them so), numbers ascending.
  std::strong_ordering operator<=>(const ResourceKey& other) const;
  bool operator==(const ResourceKey& other) const { return (*this <=> other) == 0; }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language = 0;
  std::uint32_t codePage = 0;  // as the data entry records it; 0 for nearly all
  std::vector<std::uint8_t> data;
};

// Kept in directory order (type, name, language) by the functions below.
using ResourceTable = std::vector<Resource>;

// The resource of that type, name and language, or null.
const Resource* FindResource(const ResourceTable& table, const ResourceKey& type,
                             const ResourceKey& name, std::uint16_t language);
// Every resource of that type, in directory order.
std::vector<const Resource*> ResourcesOfType(const ResourceTable& table, const ResourceKey& type);
// Replaces the resource with the same type, name and language, or adds it in order.
void SetResource(ResourceTable& table, Resource resource);
// Removes the resource of that type, name and language; true if there was one.
bool RemoveResource(ResourceTable& table, const ResourceKey& type, const ResourceKey& name,
                    std::uint16_t language);

}  // namespace tavo::packer
