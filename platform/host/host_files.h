// Test hooks of the host file layer: machine faults that a test cannot
// otherwise provoke on the host, such as a disk that fills up, and the code
// page that stands for a Windows machine's ANSI code page (the default of
// SetEntryCodePage).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The ANSI code page of the Windows machines the installers are made for
// first (English and German users).
inline constexpr unsigned kDefaultEntryCodePage = 1252;

namespace host {

// From now on WriteFile accepts bytes more bytes in all, over every file, and
// then fails as a full disk does: the call that crosses the limit writes what
// still fits, reports that count and returns false, and every later call
// writes nothing and fails. nullopt lifts the limit.
void SetWriteFailureAfter(std::optional<std::uint64_t> bytes);

}  // namespace host
}  // namespace platform
