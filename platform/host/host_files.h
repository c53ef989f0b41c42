// Test hooks of the host file layer: machine faults that a test cannot
// otherwise provoke on the host, such as a disk that fills up.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::host {

// From now on WriteFile accepts bytes more bytes in all, over every file, and
// then fails as a full disk does: the call that crosses the limit writes what
// still fits, reports that count and returns false, and every later call
// writes nothing and fails. nullopt lifts the limit.
void SetWriteFailureAfter(std::optional<std::uint64_t> bytes);

}  // namespace platform::host
