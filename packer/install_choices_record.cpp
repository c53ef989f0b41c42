/*
 * Turns the choices for unattended installs into a flat byte record and back: a format byte, a
 * byte of flag bits, then each switch as zero-terminated text, with one more zero closing the
 * list.
 */
#include "packer/install_choices_record.h"

#include "packer/image_builder.h"
#include "startup/install_choices.h"

namespace tavo::packer {

std::vector<std::uint8_t> ChoicesRecord(const UnattendedChoices& choices) {
  std::vector<std::uint8_t> record = {
      kChoicesFormat, static_cast<std::uint8_t>((choices.forwardArguments ? kChoiceForwardArguments : 0) |
                                                (choices.wait ? kChoiceWait : 0))};
  // An empty name would store only a zero, which ends the list on reading and hides the switches
  // after it.
  for (const std::string& name : choices.silentSwitches) {
    // The stub compares whole arguments, split at blanks, quotes dropped, in
    // the ANSI code page: a switch with any of those could never match.
    if (name.empty()) throw PackError("a silent switch must not be empty");
    // Bytes from 0x80 up fail whether char is signed (negative, so below the blank) or unsigned
    // (above '~').
    for (const char c : name)
      if (c <= ' ' || c > '~' || c == '"')
        throw PackError("the silent switch \"" + name +
                        "\" can never match a whole argument: use printable ASCII without blanks or quotes");
    record.insert(record.end(), name.begin(), name.end());
    record.push_back(0);
  }
  // A lone switch "/S" thus gives format, flags, '/', 'S', 0, 0.
  record.push_back(0);
  return record;
}

std::optional<UnattendedChoices> ReadChoicesRecord(std::span<const std::uint8_t> record) {
  if (record.size() < 2 || record[0] != kChoicesFormat) return std::nullopt;
  UnattendedChoices choices;
  choices.forwardArguments = (record[1] & kChoiceForwardArguments) != 0;
  choices.wait = (record[1] & kChoiceWait) != 0;
  std::size_t at = 2;
  while (at < record.size() && record[at] != 0) {
    std::size_t end = at;
    while (end < record.size() && record[end] != 0) ++end;
    // Text that lacks its zero is dropped; the switches before it are kept.
    if (end == record.size()) break;
    choices.silentSwitches.emplace_back(record.begin() + static_cast<std::ptrdiff_t>(at),
                                        record.begin() + static_cast<std::ptrdiff_t>(end));
    at = end + 1;
  }
  return choices;
}

}  // namespace tavo::packer
