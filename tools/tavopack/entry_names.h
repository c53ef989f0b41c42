// Entry names of a payload as list and extract see them: texts of a Windows
// code page, shown and written in UTF-8, and names that Windows would take
// for an earlier entry's.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "payload/image_format.h"

namespace tavopack {

class EntryNames {
 public:
  explicit EntryNames(unsigned codePage) : codePage_(codePage) {}

  // The name in UTF-8; nullopt when it is no text of the code page.
  std::optional<std::string> Decode(const char* name) const;
  // The name in UTF-8 for a message, with bytes the code page lacks as \xNN.
  std::string Shown(const char* name) const;

  // SameName when Windows would take the name, or one of its folder parts,
  // for one of an earlier entry (it ignores case); the name is remembered
  // either way. None otherwise.
  tavo::ImageFault Check(const char* name);

 private:
  struct Seen {
    std::string name;
    bool folder;
  };
  bool Remember(const std::string& name, bool folder);

  unsigned codePage_;
  std::unordered_map<std::u32string, Seen> seen_;
};

}  // namespace tavopack
