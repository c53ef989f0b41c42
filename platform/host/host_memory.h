// Test hooks of the host memory layer: a process that cannot have a block as
// large as the stub asks for (a 32-bit installer's address space runs out
// long before the machine's memory does), and the pages handed back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::host {

// From now on AllocateBlock refuses (returns null for) any block larger than
// bytes; nullopt lifts the limit.
void SetBlockLimit(std::optional<std::size_t> bytes);

// ReleaseReadOnlyPages holds back the last this many bytes of a range for a
// later call (Linux does not page out pages that were just read).
inline constexpr std::size_t kPagesHeldBackBytes = 256 * 1024;

// The bytes of every page ReleaseReadOnlyPages has taken back since the last
// call of this function, which starts the count again.
std::uint64_t TakeReleasedPageBytes();

}  // namespace platform::host
