// The parsed "Setup.cfg": global options, the versions and product name an
// installed product must have for an update to apply, and the file rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

// a.b.c.d, one byte each, a in the most significant byte.
using PackedVersion = std::uint32_t;

struct FileRule {
  std::uint32_t flags = 0;
  std::optional<std::string> name;  // absent only in the closing entry
};

struct SetupConfig {
  std::vector<FileRule> rules;  // in file order, closed by an entry without a name
  PackedVersion versionLo = 0;
  PackedVersion versionHi = 0xFFFFFFFFu;
  std::optional<std::string> productName;
  std::uint32_t options = 1;
  std::uint32_t checkLanguage = 0;
  std::optional<std::string> productTitle;
  std::uint32_t noReboot = 0;
  std::uint32_t mp3Install = 0;
};

}  // namespace tavo
