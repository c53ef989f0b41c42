#include "entry_names.h"

#include "packer/windows_names.h"

namespace tavopack {

std::optional<std::string> EntryNames::Decode(const char* name) const {
  return tavo::packer::DecodeName(name, codePage_);
}

std::string EntryNames::Shown(const char* name) const {
  const std::optional<std::string> decoded = Decode(name);
  return tavo::packer::Printable(decoded ? *decoded : std::string(name));
}

bool EntryNames::Remember(const std::string& name, bool folder) {
  const auto [it, added] = seen_.try_emplace(tavo::packer::CaseKey(name), Seen{name, folder});
  return added || (folder && it->second.folder && it->second.name == name);
}

tavo::ImageFault EntryNames::Check(const char* name) {
  // A name that is no text of the code page is compared byte for byte.
  const std::optional<std::string> decoded = Decode(name);
  const std::string text = decoded ? *decoded : std::string(name);
  bool same = false;
  for (std::size_t cut = text.find('\\'); cut != std::string::npos; cut = text.find('\\', cut + 1))
    same = !Remember(text.substr(0, cut), true) || same;
  same = !Remember(text, false) || same;
  return same ? tavo::ImageFault::SameName : tavo::ImageFault::None;
}

}  // namespace tavopack
