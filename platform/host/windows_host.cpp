#include <map>
#include <memory>
#include <mutex>

#include "platform/host/host_windows.h"

namespace platform {
namespace host {
namespace {

struct HostWindow {
  std::map<int, std::int32_t> longs;
};

struct Registry {
  std::mutex mutex;
  std::vector<WindowEvent> events;
  std::function<void(WindowHandle)> invalidateHook;
};

Registry& Windows() {
  static Registry registry;
  return registry;
}

}  // namespace

WindowHandle CreateHostWindow() { return new HostWindow(); }

void DestroyHostWindow(WindowHandle window) { delete static_cast<HostWindow*>(window); }

std::vector<WindowEvent> WindowEvents() {
  std::lock_guard lock(Windows().mutex);
  return Windows().events;
}

void ClearWindowEvents() {
  std::lock_guard lock(Windows().mutex);
  Windows().events.clear();
}

void SetInvalidateHook(std::function<void(WindowHandle)> hook) {
  std::lock_guard lock(Windows().mutex);
  Windows().invalidateHook = std::move(hook);
}

}  // namespace host

std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value) {
  if (window == nullptr) return 0;
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  auto& slot = static_cast<host::HostWindow*>(window)->longs[index];
  const std::int32_t previous = slot;
  slot = value;
  if (index == kGwlUserData)
    registry.events.push_back({window, host::WindowCall::SetUserData, value});
  return previous;
}

std::int32_t GetWindowLongA(WindowHandle window, int index) {
  if (window == nullptr) return 0;
  std::lock_guard lock(host::Windows().mutex);
  auto& longs = static_cast<host::HostWindow*>(window)->longs;
  const auto it = longs.find(index);
  return it == longs.end() ? 0 : it->second;
}

bool InvalidateRect(WindowHandle window) {
  if (window == nullptr) return false;
  std::function<void(WindowHandle)> hook;
  {
    std::lock_guard lock(host::Windows().mutex);
    host::Windows().events.push_back({window, host::WindowCall::Invalidate, 0});
    hook = host::Windows().invalidateHook;
  }
  if (hook) hook(window);
  return true;
}

}  // namespace platform
