// Host settings and logs behind dialog_services.h and the user's folders,
// for the tools and the tests: what the dialogs drew and how they ended,
// every message box and started program, and switches that make the
// framework's start, a thread or a process start fail. All of it is
// process-wide and guarded by locks; ResetDialogServices returns it to the
// start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog_services.h"
#include "platform/host/host_windows.h"  // dialogs are host windows of the Dialog class

namespace platform::host {

// Back to the start: empty logs, no hooks, every switch at its default,
// the language and temporary folder taken from the environment again, the
// class slots cleared. Open dialogs and running threads are left alone.
void ResetDialogServices();

// ---- Language and resources ----

enum class Language { English, German };

// The language of strings and dialog templates: the override when set,
// else German when LC_ALL, LC_MESSAGES or LANG (the first that is set and
// not empty) starts with "de", else English.
Language UserLanguage();
void SetLanguage(std::optional<Language> language);

// The texts of a dialog template in the current language.
struct DialogTemplateTexts {
  std::string caption;
  std::string text;  // the text control's initial text
};
std::optional<DialogTemplateTexts> DialogTemplate(int templateId);

// ---- The user's temporary folder ----

// A host path (slashes or backslashes) that GetTempPathA reports instead of
// TMPDIR or /tmp; nullopt goes back to the environment.
void SetTempFolder(std::optional<std::string> path);
// Makes GetTempPathA fail (return 0).
void SetTempPathFails(bool fails);

// ---- Application start ----

void SetAfxWinInitResult(int result);  // 1 unless set

// ---- Dialogs ----

// The meter control's client area in host "pixels": WM_DRAWITEM hands over
// the rectangle 0, 0, kMeterWidth, kMeterHeight.
inline constexpr std::int32_t kMeterWidth = 300;
inline constexpr std::int32_t kMeterHeight = 20;

struct DialogRecord {
  int templateId;
  WindowHandle dialog;
  std::string caption;  // the caption and the text control's text at the end
  std::string text;
  std::intptr_t result;
  std::vector<std::uint32_t> messages;  // every message delivered to the proc, in order
};

// Every dialog that has ended since the last reset, in the order they ended.
std::vector<DialogRecord> EndedDialogs();
// Dialogs whose loop is running.
std::vector<WindowHandle> OpenDialogs();

// Called on the dialog's thread before each message is delivered to its
// proc, without any lock held; it may post messages or end the dialog.
using DialogMessageHook =
    std::function<void(WindowHandle dialog, std::uint32_t message, WParam wParam, LParam lParam)>;
void SetDialogMessageHook(DialogMessageHook hook);

// The one-line text bar that follows each WM_DRAWITEM on the standard error
// stream: Auto shows it when that stream is a terminal.
enum class TerminalMeter { Auto, On, Off };
void SetTerminalMeter(TerminalMeter mode);

// ---- Drawing ----

// A device context that a test may hand to a dialog proc itself.
DeviceContext CreateHostDeviceContext();
void DestroyHostDeviceContext(DeviceContext dc);

enum class DrawCall { FillRect, SetTextAlign, SetTextColor, SetBkMode, TextOut };

// One drawing call, with the context's text settings as they stood after it.
struct DrawRecord {
  DeviceContext dc;
  DrawCall call;
  Rect rect;            // FillRect; TextOut: its clip
  std::intptr_t brush;  // FillRect
  std::string text;     // TextOut
  int x;
  int y;
  std::uint32_t textAlign;
  std::uint32_t textColor;
  int bkMode;
};
std::vector<DrawRecord> DrawRecords();
void ClearDrawRecords();

// A fresh context, as every WM_DRAWITEM gets it: text aligned left and top,
// black text, opaque background.
inline constexpr std::uint32_t kDefaultTextAlign = 0;
inline constexpr std::uint32_t kDefaultTextColor = 0;
inline constexpr int kDefaultBkMode = 2;

// ---- Message boxes ----

struct MessageBoxCall {
  WindowHandle owner;
  std::string text;
  std::string caption;
  std::uint32_t type;
  std::thread::id thread;
};
std::vector<MessageBoxCall> MessageBoxCalls();

// Runs in place of the default behaviour (writing the box to the standard
// error stream and answering IDOK), on the calling thread and without any
// lock held; its result is the answer. The call is logged before it runs.
using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// ---- Threads ----

void SetCreateThreadFails(bool fails);
// Waits until every thread started by CreateThread has returned; false when
// the timeout passed first.
bool WaitForHostThreads(std::chrono::milliseconds timeout);

// ---- Processes ----

enum class ProcessStart {
  Real,     // start the program
  Pretend,  // log and report success, start nothing
  Fail,     // log and report failure
};
void SetProcessStart(ProcessStart mode);

struct ProcessCall {
  std::string commandLine;
  std::uint32_t creationFlags;
  std::optional<std::string> currentDirectory;
  std::uint16_t showWindow;
  bool started;  // what CreateProcessA answered
};
std::vector<ProcessCall> ProcessCalls();

}  // namespace platform::host
