#include "entry_names.h"

#include <utility>

#include "packer/windows_names.h"

namespace tavopack {

std::optional<std::string> EntryNames::Decode(const char* name) const {
  return tavo::packer::DecodeName(name, codePage_);
}

std::string EntryNames::Shown(const char* name) const {
  const std::optional<std::string> decoded = Decode(name);
  return tavo::packer::Printable(decoded ? *decoded : std::string(name));
}

std::optional<std::string> EntryNames::Encode(const std::string& spelling) const {
  return tavo::packer::EncodeName(spelling, codePage_);
}

EntryPlace EntryNames::Place(const char* name) {
  // Parts are cut at backslashes of the decoded text: in a double-byte code
  // page a backslash byte may be the second half of a character. A name that
  // is no text of the code page is compared byte for byte.
  const std::optional<std::string> decoded = Decode(name);
  const std::string text = decoded ? *decoded : std::string(name);
  EntryPlace place;
  // Folders first, each level under the spelling its parent already has;
  // the work is kept aside until the whole name is known to be writable.
  std::vector<std::pair<std::u32string, std::string>> newFolders;
  std::size_t from = 0;
  for (std::size_t cut = text.find('\\'); cut != std::string::npos; cut = text.find('\\', cut + 1)) {
    std::u32string key = tavo::packer::CaseKey(std::string_view(text).substr(0, cut));
    const std::string part = text.substr(from, cut - from);
    if (const auto it = seen_.find(key); it != seen_.end()) {
      if (!it->second.folder) return {EntryPlace::FileAndFolder, text};
      place.spelling = it->second.spelling;
    } else {
      place.spelling = place.spelling.empty() ? part : place.spelling + '\\' + part;
      newFolders.emplace_back(std::move(key), place.spelling);
    }
    from = cut + 1;
  }
  const std::string leaf = text.substr(from);
  std::u32string key = tavo::packer::CaseKey(text);
  if (const auto it = seen_.find(key); it != seen_.end()) {
    if (it->second.folder) return {EntryPlace::FileAndFolder, text};
    place.kind = EntryPlace::Replaces;
    place.spelling = it->second.spelling;
  } else {
    place.spelling = place.spelling.empty() ? leaf : place.spelling + '\\' + leaf;
    seen_.emplace(std::move(key), Seen{place.spelling, false});
  }
  for (auto& [folderKey, spelling] : newFolders) seen_.emplace(std::move(folderKey), Seen{std::move(spelling), true});
  return place;
}

}  // namespace tavopack
