// The process entry of a windowed program: hands its four arguments to the
// stub's portable entry.
#include "platform/windows/win32_api.h"
#include "startup/stub_main.h"

namespace {

// Libraries that the system loads later on the stub's behalf (for its
// dialogs, say) are searched in the system folder only, never in the folder
// the installer was started from, where anyone's files may lie.
void RestrictLibrarySearch() {
  constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  const auto set = reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set != nullptr) set(kSearchSystem32);
  ::SetDllDirectoryA("");
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  RestrictLibrarySearch();
  return tavo::StubMain(instance, previous, commandLine, show);
}
