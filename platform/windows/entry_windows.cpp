// The process entry of a windowed program: hands its four arguments to the
// stub's portable entry.
#include "platform/windows/win32_api.h"
#include "startup/stub_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  return tavo::StubMain(instance, previous, commandLine, show);
}
