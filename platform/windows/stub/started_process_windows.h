// What both ways of starting the set-up program share: this program's own
// arguments, to pass on, and the wait for a started program's end.
#pragma once

#include <cstdint>

#include "platform/windows/win32_api.h"

namespace platform::windows {

// This program's arguments exactly as its command line holds them: after its
// name (quoted or not) and the blanks behind it.
const wchar_t* OwnArguments();

// Waits for the process to end and closes its handle; its exit code.
std::uint32_t WaitForExit(HANDLE process);

}  // namespace platform::windows
