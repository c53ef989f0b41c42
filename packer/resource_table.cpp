#include "packer/resource_table.h"

#include <algorithm>
#include <tuple>

namespace tavo::packer {
namespace {

// Upper case for ASCII and Latin-1 letters only: enough for the names that
// resource compilers write, and the same on every system the packer runs
// on, so that one table always gives the same bytes. (U+00FF, whose upper
// case lies beyond Latin-1, stays as it is.)
char16_t UpperCased(char16_t c) {
  const bool lower = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
  return lower ? static_cast<char16_t>(c - 0x20) : c;
}

std::tuple<const ResourceKey&, const ResourceKey&, std::uint16_t> KeyOf(const Resource& resource) {
  return {resource.type, resource.name, resource.language};
}

// The first resource at or after (type, name, language) in directory order.
ResourceTable::const_iterator LowerBound(const ResourceTable& table, const ResourceKey& type,
                                         const ResourceKey& name, std::uint16_t language) {
  return std::lower_bound(table.begin(), table.end(), std::tie(type, name, language),
                          [](const Resource& resource, const auto& key) { return KeyOf(resource) < key; });
}

}  // namespace

std::strong_ordering ResourceKey::operator<=>(const ResourceKey& other) const {
  if (IsText() != other.IsText()) return IsText() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!IsText()) return id <=> other.id;
  const std::strong_ordering folded = std::lexicographical_compare_three_way(
      name.begin(), name.end(), other.name.begin(), other.name.end(),
      [](char16_t a, char16_t b) { return UpperCased(a) <=> UpperCased(b); });
  if (folded != 0) return folded;
  // Names that differ in case alone still need a fixed order between them.
  return std::lexicographical_compare_three_way(name.begin(), name.end(), other.name.begin(),
                                                other.name.end());
}

const Resource* FindResource(const ResourceTable& table, const ResourceKey& type, const ResourceKey& name,
                             std::uint16_t language) {
  const auto at = LowerBound(table, type, name, language);
  return at != table.end() && KeyOf(*at) == std::tie(type, name, language) ? &*at : nullptr;
}

std::vector<const Resource*> ResourcesOfType(const ResourceTable& table, const ResourceKey& type) {
  const auto typeLess = [](const Resource& resource, const ResourceKey& key) { return resource.type < key; };
  std::vector<const Resource*> found;
  for (auto at = std::lower_bound(table.begin(), table.end(), type, typeLess); at != table.end() && at->type == type;
       ++at)
    found.push_back(&*at);
  return found;
}

void SetResource(ResourceTable& table, Resource resource) {
  const auto at = LowerBound(table, resource.type, resource.name, resource.language);
  if (at != table.end() && KeyOf(*at) == KeyOf(resource)) {
    table[static_cast<std::size_t>(at - table.begin())] = std::move(resource);
  } else {
    table.insert(at, std::move(resource));
  }
}

bool RemoveResource(ResourceTable& table, const ResourceKey& type, const ResourceKey& name,
                    std::uint16_t language) {
  const auto at = LowerBound(table, type, name, language);
  if (at == table.end() || KeyOf(*at) != std::tie(type, name, language)) return false;
  table.erase(at);
  return true;
}

}  // namespace tavo::packer
