// Host stand-ins for windows, for the tools and the tests: a window is a
// record with its user-data slot, and every call that changes a window is
// logged so a test can see each percentage change.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace platform::host {

enum class WindowCall { SetUserData, Invalidate };

struct WindowEvent {
  WindowHandle window;
  WindowCall call;
  std::int32_t value;  // the user data set, or 0
};

WindowHandle CreateHostWindow();
void DestroyHostWindow(WindowHandle window);

// Every call since the last ClearWindowEvents, in order.
std::vector<WindowEvent> WindowEvents();
void ClearWindowEvents();

// Called after each invalidation, on the invalidating thread; the tools use
// it to redraw a terminal progress bar.
void SetInvalidateHook(std::function<void(WindowHandle)> hook);

}  // namespace platform::host
