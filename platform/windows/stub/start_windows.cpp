// The program's entry in place of the toolchain's start-up code, which
// brings thread-local storage, run-time relocation and exception filters
// that the stub does not use. msvcrt.dll sets itself up when it is loaded,
// and the stub has no static constructors; what is left is WinMain's
// arguments, taken as that start-up code takes them, and the C runtime's
// exit, which flushes its streams.
#include <cstdlib>

#include "platform/windows/win32_api.h"

// The system calls the entry with whatever stack alignment it has; code
// below may keep 16-byte values on the stack, so the entry realigns it.
extern "C" __attribute__((force_align_arg_pointer)) void TavoStubStart() {
  // The command line without the program's name (quoted or not) and the
  // blanks after it.
  char* line = ::GetCommandLineA();
  bool quoted = false;
  while (static_cast<unsigned char>(*line) > ' ' || (*line != '\0' && quoted)) {
    if (*line == '"') quoted = !quoted;
    ++line;
  }
  while (*line != '\0' && static_cast<unsigned char>(*line) <= ' ') ++line;

  STARTUPINFOA startup;
  ::GetStartupInfoA(&startup);
  const int show =
      (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
  std::exit(::WinMain(::GetModuleHandleA(nullptr), nullptr, line, show));
}
