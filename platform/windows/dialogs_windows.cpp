// The progress window, message boxes and string resources over user32, gdi32
// and kernel32 (the hand-over to the set-up program is in stub/). Every text
// goes through the wide calls, converted from and to the stub's UTF-8.
#include <cstring>

#include "platform/dialog_services.h"
#include "platform/progress_window_rules.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"
#include "resources/resource_ids.h"

namespace platform {

// Our rectangle is read where the system's is.
static_assert(sizeof(Rect) == sizeof(RECT));

namespace {

using windows::WideText;

HWND ToWindow(WindowHandle window) { return static_cast<HWND>(window); }
HINSTANCE ToInstance(InstanceHandle instance) { return static_cast<HINSTANCE>(instance); }

// What WM_INITDIALOG needs; it lives on RunProgressWindow's stack, which
// outlasts that message.
struct WindowStart {
  InstanceHandle instance;
  const char* folder;
  ThreadStart job;
  void* parameter;
  WindowHandle* window;
};

void SetUpWindow(HWND dialog, const WindowStart& start) {
  // The line of text from the template, with the folder behind it.
  const HWND line = ::GetDlgItem(dialog, TAVO_IDC_TEXT);
  wchar_t text[windows::kWideTextSize];
  if (::GetWindowTextW(line, text, windows::kWideTextSize) == 0) text[0] = L'\0';
  char joined[windows::kWideTextSize - 1];
  windows::ToUtf8Cut(text, joined, sizeof joined);
  std::strncat(joined, start.folder, sizeof joined - 1 - std::strlen(joined));
  const WideText wide(joined, WideText::Kind::Display);
  if (wide.IsValid()) ::SetWindowTextW(line, wide.Get());

  const HICON icon = ::LoadIconW(ToInstance(start.instance), MAKEINTRESOURCEW(TAVO_IDI_MAIN));
  ::SetClassLongPtrW(dialog, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));

  // The job's first act may be to use the window.
  *start.window = dialog;
  const HANDLE thread = ::CreateThread(
      nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start.job), start.parameter, 0, nullptr);
  if (thread == nullptr) {
    // Without the job nothing would ever end the window.
    ::EndDialog(dialog, 1);
    return;
  }
  ::CloseHandle(thread);  // nobody waits for it
}

void DrawMeter(const DRAWITEMSTRUCT& item) {
  const auto percent =
      static_cast<std::uint32_t>(::GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA));
  const Rect meter{item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom};
  const MeterLayout layout = LayOutMeter(meter, percent);
  ::FillRect(item.hDC, reinterpret_cast<const RECT*>(&layout.filled),
             reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));

  wchar_t text[8];
  for (int i = 0; i <= layout.textLength; ++i) text[i] = static_cast<wchar_t>(layout.text[i]);
  ::SetTextAlign(item.hDC, TA_CENTER | TA_TOP);
  ::SetBkMode(item.hDC, TRANSPARENT);
  ::SetTextColor(item.hDC, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
  ::ExtTextOutW(item.hDC, layout.textX, layout.textY, ETO_CLIPPED,
                reinterpret_cast<const RECT*>(&layout.filled), text,
                static_cast<UINT>(layout.textLength), nullptr);
  ::SetTextColor(item.hDC, ::GetSysColor(COLOR_WINDOWTEXT));
  ::ExtTextOutW(item.hDC, layout.textX, layout.textY, ETO_CLIPPED,
                reinterpret_cast<const RECT*>(&layout.rest), text,
                static_cast<UINT>(layout.textLength), nullptr);
}

INT_PTR CALLBACK ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetUpWindow(dialog, *reinterpret_cast<const WindowStart*>(lParam));
      return TRUE;
    case WM_DRAWITEM:
      DrawMeter(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (CommandEndsProgressWindow(wParam)) ::EndDialog(dialog, 1);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Nothing else in the program depends on the framework's own set-up, so
// there is nothing to initialise.
int AfxWinInit(InstanceHandle, InstanceHandle, char*, int) { return 1; }

bool RunProgressWindow(InstanceHandle instance, const char* folder, ThreadStart job,
                       void* parameter, WindowHandle* window) {
  const WindowStart start{instance, folder, job, parameter, window};
  return ::DialogBoxParamW(ToInstance(instance), MAKEINTRESOURCEW(TAVO_IDD_PROGRESS), nullptr,
                           ProgressProc, reinterpret_cast<LPARAM>(&start)) != -1;
}

void ShowPercent(WindowHandle window, std::uint32_t percent) {
  // The meter keeps its percentage in its user data; the redraw reads it.
  const HWND meter = ::GetDlgItem(ToWindow(window), TAVO_IDC_METER);
  if (meter == nullptr) return;
  ::SetWindowLongPtrW(meter, GWLP_USERDATA, static_cast<LONG_PTR>(percent));
  ::InvalidateRect(meter, nullptr, TRUE);
}

void EndProgressWindow(WindowHandle window) {
  // From another thread EndDialog only marks the dialog as ended; its loop
  // notices at its next message, so one is sent to wake it.
  ::EndDialog(ToWindow(window), 1);
  ::PostMessageW(ToWindow(window), WM_NULL, 0, 0);
}

int LoadStringA(InstanceHandle instance, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // The string table holds UTF-16 texts; the wide call hands them over
  // unchanged, whatever the ANSI code page.
  wchar_t wide[windows::kWideTextSize];
  if (::LoadStringW(ToInstance(instance), id, wide, windows::kWideTextSize) <= 0) wide[0] = L'\0';
  return windows::ToUtf8Cut(wide, buffer, size);
}

void ShowErrorBox(WindowHandle owner, const char* text, const char* caption) {
  const WideText wideText(text, WideText::Kind::Display);
  const WideText wideCaption(caption, WideText::Kind::Display);
  ::MessageBoxW(ToWindow(owner), wideText.Get(), wideCaption.Get(), MB_OK | MB_ICONERROR);
}

}  // namespace platform
