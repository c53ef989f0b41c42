// The packager's choices for unattended installs as the installer records
// them (a raw-data resource that the stub reads, startup/install_choices.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavo::packer {

struct UnattendedChoices {
  bool forwardArguments = false;
  bool wait = false;
  std::vector<std::string> silentSwitches;

  bool Any() const { return forwardArguments || wait || !silentSwitches.empty(); }
};

// The record; throws PackError for a switch that could never match a whole
// argument (empty, or with blanks, quotes or characters beyond printable
// ASCII).
std::vector<std::uint8_t> ChoicesRecord(const UnattendedChoices& choices);

// The choices of a record, for showing; nullopt for one the stub would not
// use.
std::optional<UnattendedChoices> ReadChoicesRecord(std::span<const std::uint8_t> record);

}  // namespace tavo::packer
