// The program's start as the platform sees it. The platform's process entry
// (WinMain, or main on the host) collects the start arguments and calls
// ProgramMain, which the program above the platform defines: the one call
// that goes up, bound at link time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dialog_services.h"

namespace platform {

struct ProgramStart {
  InstanceHandle instance = nullptr;
  InstanceHandle previous = nullptr;
  char* commandLine = nullptr;
  int show = 0;
};

// Defined by the program; its return value is the process's exit code.
int ProgramMain(const ProgramStart& start);

struct OwnBytes {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// The bytes the program carries under a section name (eight bytes, padded
// with zeros, as section tables store names): on Windows the named section of
// the program's own image as mapped, bounded by the bytes it holds in the
// file; on the host the one block linked into the program. Null and 0 when
// there is none or its header does not add up.
OwnBytes FindOwnSection(const char (&name)[8]);

// The program's own raw-data resource of that number, in any language, as
// mapped; null and 0 when there is none.
OwnBytes FindOwnData(std::uint16_t id);

}  // namespace platform
