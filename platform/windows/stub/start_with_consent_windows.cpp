// The hand-over to a set-up program that asks for an administrator's rights:
// the shell's start, for which the system asks the user first. shell32 is
// loaded only for it, so that every other run keeps the shell's many
// libraries out of the process, and only from the system folder.
#include <cstring>

#include "platform/dialog_services.h"
#include "platform/windows/stub/started_process_windows.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"

#include <shellapi.h>  // after windows.h, which it needs

namespace platform {

using windows::WideText;

namespace {

// shell32 with what it loads in turn, from the system folder only. It stays
// loaded: the shell may still be at work on threads of its own when its call
// returns, and the process ends soon after anyway.
HMODULE LoadShell() {
  const HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell != nullptr) return shell;
  // Systems without that flag refuse it: the full path then, whose folder
  // takes the place of the program's own in the search for what it loads.
  constexpr wchar_t kName[] = L"\\shell32.dll";
  wchar_t path[MAX_PATH + sizeof kName / sizeof kName[0]];
  const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::memcpy(path + length, kName, sizeof kName);
  return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

ConsentOutcome StartProgramWithConsent(const char* program, const char* folder,
                                       StartOptions options, std::uint32_t* exitCode) {
  const WideText wideProgram(program, WideText::Kind::Path);
  const WideText wideFolder(folder, WideText::Kind::Path);
  if (program == nullptr || !wideProgram.IsValid() || !wideFolder.IsValid())
    return ConsentOutcome::Failed;
  using ShellExecuteExFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
  const HMODULE shell = LoadShell();
  const auto execute = reinterpret_cast<ShellExecuteExFunction>(reinterpret_cast<void (*)()>(
      shell != nullptr ? ::GetProcAddress(shell, "ShellExecuteExW") : nullptr));
  if (execute == nullptr) return ConsentOutcome::Failed;

  SHELLEXECUTEINFOW start{};
  start.cbSize = sizeof start;
  // No message of the shell's own when the start fails, as none of ours
  // follows a failed start; and the call returns only once it is done,
  // since the process ends right after (or waits with the process's handle).
  start.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | (options.wait ? SEE_MASK_NOCLOSEPROCESS : 0);
  start.lpVerb = L"open";
  start.lpFile = wideProgram.Get();
  if (options.forwardArguments) start.lpParameters = windows::OwnArguments();
  start.lpDirectory = wideFolder.Get();
  start.nShow = SW_SHOWNORMAL;
  if (execute(&start) != FALSE) {
    // The shell gives no handle when it handed the file to a running program.
    if (options.wait) *exitCode = start.hProcess != nullptr ? windows::WaitForExit(start.hProcess) : 0;
    return ConsentOutcome::Started;
  }
  return ::GetLastError() == ERROR_CANCELLED ? ConsentOutcome::Declined : ConsentOutcome::Failed;
}

}  // namespace platform
