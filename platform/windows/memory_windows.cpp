// Memory over the Win32 API.
#include "platform/platform.h"
#include "platform/windows/win32_api.h"

namespace platform {

void ReleaseReadOnlyPages(const void* data, std::size_t size) {
  if (size == 0) return;
  // On pages that are not locked, VirtualUnlock takes them out of the
  // working set (and reports that they were not locked, which is expected).
  ::VirtualUnlock(const_cast<void*>(data), size);
}

}  // namespace platform
