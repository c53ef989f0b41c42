// The window, message, drawing, thread and process operations of the stub,
// named after the Win32 calls they stand for. The Windows build forwards to
// those calls; the host build runs dialogs with a small message queue on the
// calling thread, paints the meter on the terminal and shows message boxes on
// the standard error stream (platform/host/host_dialogs.h lets tests watch
// and answer them). Texts are UTF-8 both ways (platform/platform.h).
#pragma once

#include <cstdint>

#include "platform/platform.h"

#if defined(_WIN32) && !defined(_WIN64)
#define TAVO_CALLBACK __stdcall
#else
#define TAVO_CALLBACK
#endif

namespace platform {

using InstanceHandle = void*;
using IconHandle = void*;
using DeviceContext = void*;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;

using DialogProc = std::intptr_t(TAVO_CALLBACK*)(WindowHandle dialog, std::uint32_t message,
                                                 WParam wParam, LParam lParam);
using ThreadStart = std::uint32_t(TAVO_CALLBACK*)(void* parameter);

// Messages.
inline constexpr std::uint32_t kWmDrawItem = 0x002B;
inline constexpr std::uint32_t kWmInitDialog = 0x0110;
inline constexpr std::uint32_t kWmCommand = 0x0111;

// Message box types and answers.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbIconError = 0x10;
inline constexpr int kIdOk = 1;

inline constexpr int kGclHIcon = -14;
inline constexpr int kColorHighlight = 13;
inline constexpr int kColorHighlightText = 14;
inline constexpr int kColorWindowText = 8;
inline constexpr std::uint32_t kTaCenterTop = 6;  // TA_CENTER | TA_TOP
inline constexpr int kTransparent = 1;

inline constexpr std::uint32_t kCreateDefaultErrorMode = 0x04000000;
inline constexpr std::uint16_t kSwShowNormal = 1;

struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// What WM_DRAWITEM's lParam points to, laid out as the system lays it out.
struct DrawItem {
  std::uint32_t controlType;
  std::uint32_t controlId;
  std::uint32_t itemId;
  std::uint32_t itemAction;
  std::uint32_t itemState;
  WindowHandle item;
  DeviceContext dc;
  Rect rect;
  std::uintptr_t itemData;
};

// Application start: the framework's initialisation; nonzero on success.
int AfxWinInit(InstanceHandle instance, InstanceHandle previous, char* commandLine, int show);

// Dialogs and windows.
std::intptr_t DialogBoxParamA(InstanceHandle instance, int templateId, WindowHandle owner,
                              DialogProc proc, LParam initParam);  // -1 when it cannot run
bool EndDialog(WindowHandle dialog, std::intptr_t result);
WindowHandle GetDlgItem(WindowHandle dialog, int id);
bool PostMessageA(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);
int GetWindowTextA(WindowHandle window, char* buffer, int size);
bool SetWindowTextA(WindowHandle window, const char* text);
// Sets a class slot; the icon slot takes a whole handle on every build.
std::uintptr_t SetClassLongA(WindowHandle window, int index, std::intptr_t value);

// Resources of the program's own module. LoadStringA picks the user's language
// and returns the text's length in bytes (0 when there is none); a text that
// does not fit is cut at a character's start.
int LoadStringA(InstanceHandle instance, std::uint32_t id, char* buffer, int size);
IconHandle LoadIconA(InstanceHandle instance, int id);

int MessageBoxA(WindowHandle owner, const char* text, const char* caption, std::uint32_t type);

// Drawing into the device context handed over with WM_DRAWITEM. brush is a
// system colour index + 1, given in place of a brush handle.
int FillRect(DeviceContext dc, const Rect* rect, std::intptr_t brush);
std::uint32_t GetSysColor(int index);
std::uint32_t SetTextAlign(DeviceContext dc, std::uint32_t align);
std::uint32_t SetTextColor(DeviceContext dc, std::uint32_t color);
int SetBkMode(DeviceContext dc, int mode);
// Writes text at (x, y) with the context's settings, only inside clip.
bool TextOutClipped(DeviceContext dc, int x, int y, const Rect* clip, const char* text, int length);

// Threads: starts start(parameter) on a new thread with default security and
// stack; false when it cannot. The thread's handle is not kept.
bool CreateThread(ThreadStart start, void* parameter);

// Starts a program detached: no application name (the command line's first,
// quoted, word names it), no inherited handles, the given creation flags, this
// process's environment, the given current folder, a start-up record that only
// sets the show-window state. The caller never waits for it.
bool CreateProcessA(char* commandLine, std::uint32_t creationFlags, const char* currentDirectory,
                    std::uint16_t showWindow);

}  // namespace platform
