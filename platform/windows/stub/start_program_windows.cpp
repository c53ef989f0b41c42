// The hand-over to the set-up program, the plain way. It stands alone in
// its file so that a build for the Wine tests can put another in its place
// (Wine grants every program the rights it asks for, so it never refuses).
#include "platform/dialog_services.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"

namespace platform {

using windows::WideText;

namespace {

constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

}  // namespace

StartOutcome StartProgram(const char* commandLine, const char* folder) {
  // Both name files: a text that does not convert must not start anything.
  WideText wideCommand(commandLine, WideText::Kind::Path);
  const WideText wideFolder(folder, WideText::Kind::Path);
  if (commandLine == nullptr || !wideCommand.IsValid() || !wideFolder.IsValid())
    return StartOutcome::Failed;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The wide call may write into its command line, so it gets our copy.
  if (::CreateProcessW(nullptr, wideCommand.Writable(), nullptr, nullptr, FALSE,
                       CREATE_DEFAULT_ERROR_MODE, nullptr, wideFolder.Get(), &startup,
                       &process) == FALSE) {
    // A program whose manifest asks for an administrator's rights is refused
    // to a process that runs with the user's, which the stub does.
    return ::GetLastError() == kElevationRequired ? StartOutcome::NeedsElevation
                                                  : StartOutcome::Failed;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return StartOutcome::Started;
}

}  // namespace platform
