// Host stand-ins for windows, for the tools and the tests: a window is a
// record with its user-data slot, a text, a control id, a parent and a class,
// and every call that changes a user-data slot or invalidates a window is
// logged so a test can see each percentage change. Handles are numbers that
// are never reused, so a call on a destroyed window fails harmlessly, as it
// does on Windows. All of it is process-wide and guarded by one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform::host {

enum class WindowCall { SetUserData, Invalidate };

struct WindowEvent {
  WindowHandle window;
  WindowCall call;
  std::int32_t value;  // the user data set, or 0
};

// The window classes the host knows; each keeps its own class slots
// (SetClassLongA), shared by all of its windows.
enum class WindowClass { Plain, Dialog, Static, Button };

// A top-level window of the plain class, without text.
WindowHandle CreateHostWindow();
// A window of the given class; with a parent it is that window's child
// control with the given id (GetDlgItem finds it).
WindowHandle CreateHostWindow(WindowClass windowClass, WindowHandle parent, int controlId,
                              std::string_view text);
// Destroys the window and its children; later calls on them fail.
void DestroyHostWindow(WindowHandle window);
bool IsHostWindow(WindowHandle window);

// Every call since the last ClearWindowEvents, in order.
std::vector<WindowEvent> WindowEvents();
void ClearWindowEvents();

// Called after each invalidation, on the invalidating thread; the tools use
// it to redraw a terminal progress bar.
void SetInvalidateHook(std::function<void(WindowHandle)> hook);

// Called after each invalidation of this one window, on the invalidating
// thread, before the hook above; the dialog loop uses it to schedule the
// repainting. Destroying the window drops it.
void SetInvalidateListener(WindowHandle window, std::function<void()> listener);

// A class slot as SetClassLongA left it (0 when never set), e.g. the icon
// of the dialog class; class slots outlive the class's windows.
std::intptr_t ClassLong(WindowClass windowClass, int index);
void ClearClassLongs();

}  // namespace platform::host
