// Memory over the Win32 API.
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace platform {

// The C runtime's heap, where the stub's other memory comes from too.
void* AllocateBlock(std::size_t size) { return std::malloc(size); }

void FreeBlock(void* block) { std::free(block); }

std::size_t ReleaseReadOnlyPages(const void* data, std::size_t size) {
  // Windows on x86 and x64 has 4 KiB pages. VirtualUnlock takes every page
  // the range touches; only whole ones are handed to it, so that a page
  // still being read is not taken.
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t last = (begin + size) & ~(kPage - 1);
  if (last <= first) return 0;
  // On pages that are not locked, VirtualUnlock takes them out of the
  // working set (and reports that they were not locked, which is expected).
  ::VirtualUnlock(reinterpret_cast<void*>(first), last - first);
  return last - begin;
}

}  // namespace platform
