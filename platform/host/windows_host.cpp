// Window records, their slots and texts, and the window calls of the host
// build.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/dialog_services.h"
#include "platform/host/host_windows.h"

namespace platform {
namespace host {
namespace {

// Keeps windows as records in memory, so that code written for the Windows window calls can run on
// the host. A handle is a key into one process-wide registry, not a pointer, and calls given an
// unknown or destroyed handle do nothing and return zero, null or false. One mutex guards the
// records, class values, events and callbacks. Changes to the user data slot and invalidations are
// also logged in order, until the log is cleared explicitly.
struct HostWindow {
  WindowClass windowClass = WindowClass::Plain;
  WindowHandle parent = nullptr;
  int controlId = 0;
  std::string text;
  std::map<int, std::int32_t> longs;
  std::vector<WindowHandle> children;
  std::function<void()> invalidateListener;
};

// The mutex is not recursive: code holding it must use Find and DestroyLocked, not the public
// functions, which lock it themselves.
struct Registry {
  std::mutex mutex;
  std::map<std::uintptr_t, HostWindow> windows;
  // Handles count up and are never handed out twice; 0 stays the null handle.
  std::uintptr_t nextHandle = 0x10010;
  // Kept by window class, not by window, so the values outlive the windows they were set through.
  std::map<WindowClass, std::map<int, std::intptr_t>> classLongs;
  std::vector<WindowEvent> events;
  // Called for an invalidation of any window, whereas a record's own listener hears only of its
  // own.
  std::function<void(WindowHandle)> invalidateHook;
};

// Never destroyed: a worker thread may still report progress while the
// process exits.
Registry& Windows() {
  static auto* registry = new Registry();
  return *registry;
}

// The record behind a handle, or null for an unknown or destroyed one.
// Called with the lock held.
HostWindow* Find(Registry& registry, WindowHandle window) {
  // The pointer holds until the record is erased; adding other windows does not move it, as map
  // nodes stay in place.
  const auto it = registry.windows.find(reinterpret_cast<std::uintptr_t>(window));
  return it == registry.windows.end() ? nullptr : &it->second;
}

// Removes a window and everything below it. The caller holds the lock throughout the recursion.
void DestroyLocked(Registry& registry, WindowHandle window) {
  HostWindow* record = Find(registry, window);
  if (record == nullptr) return;
  // Taken out first, because the record that owns the list is erased before the children are
  // visited.
  const std::vector<WindowHandle> children = std::move(record->children);
  // Matters for the window the call began with, whose parent lives on. For the children below it
  // the parent is already erased, so Find gives null and this step is skipped.
  if (HostWindow* parent = Find(registry, record->parent)) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  registry.windows.erase(reinterpret_cast<std::uintptr_t>(window));
  for (WindowHandle child : children) DestroyLocked(registry, child);
}

}  // namespace

WindowHandle CreateHostWindow() { return CreateHostWindow(WindowClass::Plain, nullptr, 0, ""); }

WindowHandle CreateHostWindow(WindowClass windowClass, WindowHandle parent, int controlId,
                              std::string_view text) {
  auto& registry = Windows();
  std::lock_guard lock(registry.mutex);
  // The first window gets 0x10010, the next 0x10020. A stale handle therefore never reaches a
  // newer window.
  const std::uintptr_t value = registry.nextHandle;
  registry.nextHandle += 0x10;
  HostWindow& record = registry.windows[value];
  record.windowClass = windowClass;
  record.controlId = controlId;
  record.text = std::string(text);
  const auto handle = reinterpret_cast<WindowHandle>(value);
  // A null or unknown parent is no error: the window is created without one, and record.parent
  // stays null.
  if (HostWindow* parentRecord = Find(registry, parent)) {
    record.parent = parent;
    parentRecord->children.push_back(handle);
  }
  return handle;
}

// Also destroys all descendants. Logged events and class values stay.
void DestroyHostWindow(WindowHandle window) {
  auto& registry = Windows();
  std::lock_guard lock(registry.mutex);
  DestroyLocked(registry, window);
}

bool IsHostWindow(WindowHandle window) {
  std::lock_guard lock(Windows().mutex);
  return Find(Windows(), window) != nullptr;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add events.
std::vector<WindowEvent> WindowEvents() {
  std::lock_guard lock(Windows().mutex);
  return Windows().events;
}

void ClearWindowEvents() {
  std::lock_guard lock(Windows().mutex);
  Windows().events.clear();
}

// Replaces the previous hook; an empty function turns it off. An InvalidateRect already past its
// lock still calls the copy it took.
void SetInvalidateHook(std::function<void(WindowHandle)> hook) {
  std::lock_guard lock(Windows().mutex);
  Windows().invalidateHook = std::move(hook);
}

// The listener lives in the window's record and goes with it; for an unknown handle it is dropped.
void SetInvalidateListener(WindowHandle window, std::function<void()> listener) {
  std::lock_guard lock(Windows().mutex);
  if (HostWindow* record = Find(Windows(), window))
    record->invalidateListener = std::move(listener);
}

// Looks up with find, as reading must not create slots. A slot never set and one holding 0 both
// give 0.
std::intptr_t ClassLong(WindowClass windowClass, int index) {
  std::lock_guard lock(Windows().mutex);
  const auto& classes = Windows().classLongs;
  const auto slots = classes.find(windowClass);
  if (slots == classes.end()) return 0;
  const auto it = slots->second.find(index);
  return it == slots->second.end() ? 0 : it->second;
}

void ClearClassLongs() {
  std::lock_guard lock(Windows().mutex);
  Windows().classLongs.clear();
}

}  // namespace host

std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value) {
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  host::HostWindow* record = host::Find(registry, window);
  if (record == nullptr) return 0;
  // A slot used for the first time starts at 0, so storing 5 and then 7 returns 0 and then 5.
  auto& slot = record->longs[index];
  const std::int32_t previous = slot;
  slot = value;
  // Other slots change without an event; this one is logged even when the value stays the same.
  if (index == kGwlUserData)
    registry.events.push_back({window, host::WindowCall::SetUserData, value});
  return previous;
}

// 0 may mean an unknown window, an unset slot or a stored 0.
std::int32_t GetWindowLongA(WindowHandle window, int index) {
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  const host::HostWindow* record = host::Find(registry, window);
  if (record == nullptr) return 0;
  const auto it = record->longs.find(index);
  return it == record->longs.end() ? 0 : it->second;
}

// The listener runs before the hook, both on the calling thread, and the call returns after them.
bool InvalidateRect(WindowHandle window) {
  auto& registry = host::Windows();
  std::function<void()> listener;
  std::function<void(WindowHandle)> hook;
  {
    std::lock_guard lock(registry.mutex);
    const host::HostWindow* record = host::Find(registry, window);
    if (record == nullptr) return false;
    registry.events.push_back({window, host::WindowCall::Invalidate, 0});
    // Copied, so the functions remain callable even if another thread replaces them or destroys
    // the window once the lock is released.
    listener = record->invalidateListener;
    hook = registry.invalidateHook;
  }
  // Outside the lock: both may call back into the window functions.
  if (listener) listener();
  // The listener may have destroyed the window by now, so the hook can receive a handle that is no
  // longer known.
  if (hook) hook(window);
  return true;
}

// Searches direct children only, in the order of their creation; when two share an id, the older
// one is found.
WindowHandle GetDlgItem(WindowHandle dialog, int id) {
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  const host::HostWindow* record = host::Find(registry, dialog);
  if (record == nullptr) return nullptr;
  for (WindowHandle child : record->children) {
    const host::HostWindow* childRecord = host::Find(registry, child);
    if (childRecord != nullptr && childRecord->controlId == id) return child;
  }
  return nullptr;
}

int GetWindowTextA(WindowHandle window, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  // Done before the lookup, so an unknown window leaves an empty text in the buffer.
  buffer[0] = '\0';
  const host::HostWindow* record = host::Find(registry, window);
  if (record == nullptr) return 0;
  // Counts bytes and leaves room for the terminator: "Progress" into a buffer of 6 copies "Progr"
  // and returns 5.
  const std::size_t length = std::min(record->text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, record->text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

bool SetWindowTextA(WindowHandle window, const char* text) {
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  host::HostWindow* record = host::Find(registry, window);
  if (record == nullptr) return false;
  // A null text empties the window's text. No event is logged for a text change.
  record->text = text == nullptr ? "" : text;
  return true;
}

// The window only serves to name its class: the value then counts for every window of that class,
// can be read with ClassLong and stays until replaced or until ClearClassLongs. Returns the
// previous value, 0 at first.
std::uintptr_t SetClassLongA(WindowHandle window, int index, std::intptr_t value) {
  auto& registry = host::Windows();
  std::lock_guard lock(registry.mutex);
  const host::HostWindow* record = host::Find(registry, window);
  if (record == nullptr) return 0;
  auto& slot = registry.classLongs[record->windowClass][index];
  const std::intptr_t previous = slot;
  slot = value;
  return static_cast<std::uintptr_t>(previous);
}

}  // namespace platform
