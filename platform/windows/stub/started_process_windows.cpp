#include "platform/windows/stub/started_process_windows.h"

namespace platform::windows {

const wchar_t* OwnArguments() {
  // The wide form: the ANSI one would lose what its code page cannot express.
  const wchar_t* line = ::GetCommandLineW();
  bool quoted = false;
  while (*line > L' ' || (*line != L'\0' && quoted)) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line != L'\0' && *line <= L' ') ++line;
  return line;
}

std::uint32_t WaitForExit(HANDLE process) {
  DWORD code = 0;
  ::WaitForSingleObject(process, INFINITE);
  if (::GetExitCodeProcess(process, &code) == FALSE) code = 0;
  ::CloseHandle(process);
  return code;
}

}  // namespace platform::windows
