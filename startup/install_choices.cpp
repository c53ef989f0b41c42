/*
 * Decodes the packager's record into two flags and decides whether the command line asks for a
 * silent run. ReadInstallChoices walks the recorded switches, and HasSwitch tries each one against
 * every argument until one matches.
 */
#include "startup/install_choices.h"

namespace tavo {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the argument from..to (quotes included, which are dropped) is the
// switch.
bool ArgumentIs(const char* from, const char* to, const char* name) {
  // Quotes are skipped wherever they stand, so /"S" matches the switch /s.
  for (; from != to; ++from) {
    if (*from == '"') continue;
    if (*name == '\0' || Lower(*from) != Lower(*name)) return false;
    ++name;
  }
  return *name == '\0';
}

bool HasSwitch(const char* arguments, const char* name) {
  const char* at = arguments;
  while (*at != '\0') {
    while (IsBlank(*at)) ++at;
    if (*at == '\0') break;
    const char* start = at;
    bool quoted = false;
    // Blanks inside quotes don't split, and an unclosed quote runs to the end of the text.
    for (; *at != '\0' && (quoted || !IsBlank(*at)); ++at)
      if (*at == '"') quoted = !quoted;
    if (ArgumentIs(start, at, name)) return true;
  }
  return false;
}

}  // namespace

InstallChoices ReadInstallChoices(const std::uint8_t* record, std::size_t size,
                                  const char* arguments) {
  InstallChoices choices;
  if (record == nullptr || size < 2 || record[0] != kChoicesFormat) return choices;
  choices.forwardArguments = (record[1] & kChoiceForwardArguments) != 0;
  choices.wait = (record[1] & kChoiceWait) != 0;
  // Each switch is used only when its terminating zero lies within the record.
  std::size_t at = 2;
  // For the bytes 1, 3, '/', 's', 0, 0 both flags are set, the switch spans 2 to 4, and the zero
  // at 5 ends the list.
  while (at < size && record[at] != 0 && arguments != nullptr && !choices.silent) {
    std::size_t end = at;
    while (end < size && record[end] != 0) ++end;
    if (end == size) break;
    choices.silent = HasSwitch(arguments, reinterpret_cast<const char*>(record + at));
    at = end + 1;
  }
  return choices;
}

}  // namespace tavo
