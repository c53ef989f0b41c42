// Entry names of a payload as list and extract see them: texts of a Windows
// code page, shown and written in UTF-8, and placed as Windows places them.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavopack {

// Where an entry's file lands on Windows, whose file system ignores case: a
// name that matches an earlier one's opens that file and replaces its bytes,
// keeping the earlier spelling, and a folder part that matches an earlier
// folder goes into that folder. A name where an earlier entry made a folder,
// or a folder part where an earlier entry made a file, cannot be written.
struct EntryPlace {
  enum Kind { New, Replaces, FileAndFolder };
  Kind kind = New;
  // The name with every part an earlier entry made in that entry's spelling
  // (UTF-8 when the name is a text of the code page, else its bytes).
  std::string spelling;
};

class EntryNames {
 public:
  explicit EntryNames(unsigned codePage) : codePage_(codePage) {}

  // The name in UTF-8; nullopt when it is no text of the code page.
  std::optional<std::string> Decode(const char* name) const;
  // The name in UTF-8 for a message, with bytes the code page lacks as \xNN.
  std::string Shown(const char* name) const;
  // A UTF-8 spelling in the code page; nullopt when it cannot express it.
  std::optional<std::string> Encode(const std::string& spelling) const;

  // Where the entry lands after every entry placed before it; remembered
  // for the entries after it unless it cannot be written.
  EntryPlace Place(const char* name);

 private:
  struct Seen {
    std::string spelling;
    bool folder;
  };

  unsigned codePage_;
  std::unordered_map<std::u32string, Seen> seen_;  // by CaseKey
};

}  // namespace tavopack
