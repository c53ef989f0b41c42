// The hand-over to the set-up program, the plain way. It stands alone in
// its file so that a build for the Wine tests can put another in its place
// (Wine grants every program the rights it asks for, so it never refuses).
#include <cstring>

#include "platform/dialog_services.h"
#include "platform/windows/stub/started_process_windows.h"
#include "platform/windows/text_windows.h"
#include "platform/windows/win32_api.h"

namespace platform {

using windows::WideText;

namespace {

constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

// The longest command line Windows takes, with its terminator; outside the
// file's data, as zeros the loader provides.
wchar_t fullCommand[32768];

}  // namespace

StartOutcome StartProgram(const char* commandLine, const char* folder, StartOptions options,
                          std::uint32_t* exitCode) {
  // Both name files: a text that does not convert must not start anything.
  WideText wideCommand(commandLine, WideText::Kind::Path);
  const WideText wideFolder(folder, WideText::Kind::Path);
  if (commandLine == nullptr || !wideCommand.IsValid() || !wideFolder.IsValid())
    return StartOutcome::Failed;
  wchar_t* command = wideCommand.Writable();
  const wchar_t* arguments = windows::OwnArguments();
  if (options.forwardArguments && *arguments != L'\0') {
    const std::size_t head = ::lstrlenW(command);
    const std::size_t tail = ::lstrlenW(arguments);
    // Windows refuses longer command lines anyway.
    if (head + 1 + tail >= sizeof fullCommand / sizeof fullCommand[0]) return StartOutcome::Failed;
    std::memcpy(fullCommand, command, head * sizeof(wchar_t));
    fullCommand[head] = L' ';
    std::memcpy(fullCommand + head + 1, arguments, (tail + 1) * sizeof(wchar_t));
    command = fullCommand;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The wide call may write into its command line, so it gets our copy.
  if (::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                       nullptr, wideFolder.Get(), &startup, &process) == FALSE) {
    // A program whose manifest asks for an administrator's rights is refused
    // to a process that runs with the user's, which the stub does.
    const DWORD error = ::GetLastError();
    if (error == kElevationRequired) return StartOutcome::NeedsElevation;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? StartOutcome::NotFound
                                                                           : StartOutcome::Failed;
  }
  ::CloseHandle(process.hThread);
  if (options.wait)
    *exitCode = windows::WaitForExit(process.hProcess);
  else
    ::CloseHandle(process.hProcess);
  return StartOutcome::Started;
}

}  // namespace platform
