// Windows, the modal dialog, message boxes, resources, drawing, threads and
// processes over user32, gdi32 and kernel32. Every text goes through the
// wide calls, converted from and to the stub's UTF-8.
#include <cstddef>
#include <type_traits>

#include "platform/dialog_services.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"

namespace platform {

// The records handed over by the system are read in place, so our layouts
// must be the system's.
static_assert(sizeof(Rect) == sizeof(RECT));
static_assert(offsetof(Rect, left) == offsetof(RECT, left));
static_assert(offsetof(Rect, top) == offsetof(RECT, top));
static_assert(offsetof(Rect, right) == offsetof(RECT, right));
static_assert(offsetof(Rect, bottom) == offsetof(RECT, bottom));

static_assert(sizeof(DrawItem) == sizeof(DRAWITEMSTRUCT));
static_assert(offsetof(DrawItem, controlType) == offsetof(DRAWITEMSTRUCT, CtlType));
static_assert(offsetof(DrawItem, controlId) == offsetof(DRAWITEMSTRUCT, CtlID));
static_assert(offsetof(DrawItem, itemId) == offsetof(DRAWITEMSTRUCT, itemID));
static_assert(offsetof(DrawItem, itemAction) == offsetof(DRAWITEMSTRUCT, itemAction));
static_assert(offsetof(DrawItem, itemState) == offsetof(DRAWITEMSTRUCT, itemState));
static_assert(offsetof(DrawItem, item) == offsetof(DRAWITEMSTRUCT, hwndItem));
static_assert(offsetof(DrawItem, dc) == offsetof(DRAWITEMSTRUCT, hDC));
static_assert(offsetof(DrawItem, rect) == offsetof(DRAWITEMSTRUCT, rcItem));
static_assert(offsetof(DrawItem, itemData) == offsetof(DRAWITEMSTRUCT, itemData));

// Callbacks are handed to the system as they are: same convention, same
// argument and result widths.
static_assert(std::is_same_v<void(TAVO_CALLBACK*)(), void(CALLBACK*)()>);
static_assert(std::is_same_v<void(TAVO_CALLBACK*)(), void(WINAPI*)()>);
static_assert(sizeof(WParam) == sizeof(WPARAM) && sizeof(LParam) == sizeof(LPARAM));
static_assert(sizeof(std::intptr_t) == sizeof(INT_PTR));
static_assert(sizeof(std::uint32_t) == sizeof(DWORD) && sizeof(std::uint32_t) == sizeof(UINT));

static_assert(kWmDrawItem == WM_DRAWITEM && kWmInitDialog == WM_INITDIALOG &&
              kWmCommand == WM_COMMAND);
static_assert(kMbOk == MB_OK && kMbIconError == MB_ICONERROR && kIdOk == IDOK);
static_assert(kGclHIcon == GCLP_HICON && kGwlUserData == GWLP_USERDATA);
static_assert(kColorHighlight == COLOR_HIGHLIGHT && kColorHighlightText == COLOR_HIGHLIGHTTEXT);
static_assert(kColorWindowText == COLOR_WINDOWTEXT);
static_assert(kTaCenterTop == (TA_CENTER | TA_TOP) && kTransparent == TRANSPARENT);
static_assert(kCreateDefaultErrorMode == CREATE_DEFAULT_ERROR_MODE);
static_assert(kSwShowNormal == SW_SHOWNORMAL);

namespace {

HWND ToWindow(WindowHandle window) { return static_cast<HWND>(window); }
HDC ToDc(DeviceContext dc) { return static_cast<HDC>(dc); }
HINSTANCE ToInstance(InstanceHandle instance) { return static_cast<HINSTANCE>(instance); }

using windows::WideText;

}  // namespace

// Windows.

std::int32_t SetWindowLongA(WindowHandle window, int index, std::int32_t value) {
#ifdef _WIN64
  return static_cast<std::int32_t>(::SetWindowLongPtrA(ToWindow(window), index, value));
#else
  return ::SetWindowLongA(ToWindow(window), index, value);
#endif
}

std::int32_t GetWindowLongA(WindowHandle window, int index) {
#ifdef _WIN64
  return static_cast<std::int32_t>(::GetWindowLongPtrA(ToWindow(window), index));
#else
  return ::GetWindowLongA(ToWindow(window), index);
#endif
}

bool InvalidateRect(WindowHandle window) {
  return ::InvalidateRect(ToWindow(window), nullptr, TRUE) != FALSE;
}

// Application start. Nothing else in the program depends on the framework's
// own set-up, so there is nothing to initialise.
int AfxWinInit(InstanceHandle, InstanceHandle, char*, int) { return 1; }

// Dialogs and windows.

std::intptr_t DialogBoxParamA(InstanceHandle instance, int templateId, WindowHandle owner,
                              DialogProc proc, LParam initParam) {
  // Same convention and widths (asserted above); only the integer type
  // names differ from the system's declaration.
  const auto systemProc = reinterpret_cast<DLGPROC>(proc);
  return ::DialogBoxParamA(ToInstance(instance), MAKEINTRESOURCEA(templateId), ToWindow(owner),
                           systemProc, initParam);
}

bool EndDialog(WindowHandle dialog, std::intptr_t result) {
  return ::EndDialog(ToWindow(dialog), result) != FALSE;
}

WindowHandle GetDlgItem(WindowHandle dialog, int id) { return ::GetDlgItem(ToWindow(dialog), id); }

bool PostMessageA(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
  return ::PostMessageA(ToWindow(window), message, wParam, lParam) != FALSE;
}

int GetWindowTextA(WindowHandle window, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  wchar_t wide[windows::kWideTextSize];
  if (::GetWindowTextW(ToWindow(window), wide, windows::kWideTextSize) == 0) wide[0] = L'\0';
  return windows::ToUtf8Cut(wide, buffer, size);
}

bool SetWindowTextA(WindowHandle window, const char* text) {
  const WideText wide(text, WideText::Kind::Display);
  return wide.IsValid() && ::SetWindowTextW(ToWindow(window), wide.Get()) != FALSE;
}

std::uintptr_t SetClassLongA(WindowHandle window, int index, std::intptr_t value) {
#ifdef _WIN64
  return ::SetClassLongPtrA(ToWindow(window), index, value);
#else
  return static_cast<DWORD>(::SetClassLongA(ToWindow(window), index, value));
#endif
}

// Resources.

int LoadStringA(InstanceHandle instance, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The string table holds UTF-16 texts; the wide call hands them over
  // unchanged, whatever the ANSI code page.
  wchar_t wide[windows::kWideTextSize];
  if (::LoadStringW(ToInstance(instance), id, wide, windows::kWideTextSize) <= 0) wide[0] = L'\0';
  return windows::ToUtf8Cut(wide, buffer, size);
}

IconHandle LoadIconA(InstanceHandle instance, int id) {
  return ::LoadIconA(ToInstance(instance), MAKEINTRESOURCEA(id));
}

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type) {
  const WideText wideText(text, WideText::Kind::Display);
  const WideText wideCaption(caption, WideText::Kind::Display);
  return ::MessageBoxW(ToWindow(owner), wideText.Get(), wideCaption.Get(), type);
}

// Drawing.

int FillRect(DeviceContext dc, const Rect* rect, std::intptr_t brush) {
  // A system colour index + 1 stands in for a brush handle.
  return ::FillRect(ToDc(dc), reinterpret_cast<const RECT*>(rect),
                    reinterpret_cast<HBRUSH>(brush));
}

std::uint32_t GetSysColor(int index) { return ::GetSysColor(index); }

std::uint32_t SetTextAlign(DeviceContext dc, std::uint32_t align) {
  return ::SetTextAlign(ToDc(dc), align);
}

std::uint32_t SetTextColor(DeviceContext dc, std::uint32_t color) {
  return ::SetTextColor(ToDc(dc), color);
}

int SetBkMode(DeviceContext dc, int mode) { return ::SetBkMode(ToDc(dc), mode); }

bool TextOutClipped(DeviceContext dc, int x, int y, const Rect* clip, const char* text, int length) {
  wchar_t wide[windows::kWideTextSize];
  const int wideLength =
      length > 0 ? ::MultiByteToWideChar(CP_UTF8, 0, text, length, wide, windows::kWideTextSize)
                 : 0;
  if (length > 0 && wideLength == 0) return false;
  return ::ExtTextOutW(ToDc(dc), x, y, ETO_CLIPPED, reinterpret_cast<const RECT*>(clip), wide,
                       static_cast<UINT>(wideLength), nullptr) != FALSE;
}

// Threads and processes.

bool CreateThread(ThreadStart start, void* parameter) {
  const auto systemStart = reinterpret_cast<LPTHREAD_START_ROUTINE>(start);
  const HANDLE thread = ::CreateThread(nullptr, 0, systemStart, parameter, 0, nullptr);
  if (thread == nullptr) return false;
  ::CloseHandle(thread);  // nobody waits for the thread
  return true;
}

bool CreateProcessA(char* commandLine, std::uint32_t creationFlags, const char* currentDirectory,
                    std::uint16_t showWindow) {
  // Both name files: a text that does not convert must not start anything.
  WideText wideCommand(commandLine, WideText::Kind::Path);
  const WideText wideDirectory(currentDirectory, WideText::Kind::Path);
  if (!wideCommand.IsValid() || !wideDirectory.IsValid()) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = showWindow;
  PROCESS_INFORMATION process{};
  // The wide call may write into its command line, so it gets our copy.
  if (::CreateProcessW(nullptr, commandLine != nullptr ? wideCommand.Writable() : nullptr, nullptr,
                       nullptr, FALSE, creationFlags, nullptr, wideDirectory.Get(), &startup,
                       &process) == FALSE) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace platform
