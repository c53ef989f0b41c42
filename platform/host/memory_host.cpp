// Memory over POSIX.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"

namespace platform {

void ReleaseReadOnlyPages(const void* data, std::size_t size) {
#if defined(MADV_PAGEOUT)
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || size == 0) return;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + size) / page * page;
  // Paging out keeps the contents (unlike dropping them), so even bytes
  // that were not file-backed after all would read the same. Kernels
  // without it refuse, which only leaves the pages where they are.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_PAGEOUT);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace platform
