// Memory over POSIX.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/host/host_memory.h"
#include "platform/platform.h"

namespace platform {
namespace {

// No limit is SIZE_MAX.
std::atomic<std::size_t> blockLimit{SIZE_MAX};
std::atomic<std::uint64_t> releasedBytes{0};

}  // namespace

namespace host {

void SetBlockLimit(std::optional<std::size_t> bytes) { blockLimit = bytes.value_or(SIZE_MAX); }

std::uint64_t TakeReleasedPageBytes() { return releasedBytes.exchange(0); }

}  // namespace host

void* AllocateBlock(std::size_t size) {
  if (size > blockLimit.load()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void FreeBlock(void* block) { std::free(block); }

std::size_t ReleaseReadOnlyPages(const void* data, std::size_t size) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || size == 0) return 0;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  // The newest pages wait for a later call: pages faulted in a moment ago
  // sit in a per-processor batch before they join the lists the kernel
  // reclaims from, and paging out skips them (measured: about 6% of a big
  // payload stayed resident).
  const std::uintptr_t end = begin + size;
  const std::uintptr_t last =
      (end > host::kPagesHeldBackBytes ? end - host::kPagesHeldBackBytes : 0) / page * page;
  if (last <= first) return 0;
  releasedBytes += last - first;
#if defined(MADV_PAGEOUT)
  // Paging out keeps the contents (unlike dropping them), so even bytes
  // that were not file-backed after all would read the same. Kernels
  // without it refuse, which only leaves the pages where they are.
  madvise(reinterpret_cast<void*>(first), last - first, MADV_PAGEOUT);
#endif
  return last - begin;
}

}  // namespace platform
