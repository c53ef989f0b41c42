// Reads "Setup.cfg" into a SetupConfig: global options, the version bounds
// and product name of the installations an update applies to, and the file
// rules with their flag words.
#pragma once

#include <cstdint>

#include "config/setup_config.h"

namespace tavo {

// The options bit that "UPDATE_DORUVIVORUZ" adds.
inline constexpr char kUpdateKeyword[] = "UPDATE_DORUVIVORUZ";
inline constexpr std::uint32_t kUpdateOptionBit = 0x2;

// Words that may stand before a quoted file name; their bits OR together
// into the rule's flags. Matched in this order.
struct FlagWord {
  const char* word;
  std::uint32_t bit;
};
inline constexpr FlagWord kFileFlagWords[] = {
    {"WIN95", 0x1},
    {"WINNT", 0x2},
    {"WIN31", 0x4},
    {"WIN2000", 0x8},
    {"DRIVERDIR", 0x10},
    {"WINDOWSDIR", 0x20},
    {"SYSTEMDIR", 0x40},
    {"LABELDIR", 0x80},
    {"VODORIDIVIVIRDIR", 0x200},
    {"KELPDIR", 0x100},
    {"ONLY_IF_EXISTS", 0x1000},
    {"ONLY_IF_AVAILABLE", 0x2000},
    {"RENAME_OLD", 0x4000},
    {"DELETE", 0x8000},
    {"REGDELETE", 0x10000},
};

// Fills config from the file at path. The fields other than rules are reset
// to their defaults first; rules is replaced only when the whole file was
// read. On false the failure's text has been written to stderr, without a
// line end, and the fields keep what the file set before the failure.
bool ParseSetupConfig(SetupConfig& config, const char* path);

}  // namespace tavo
