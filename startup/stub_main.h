// The stub's start-up and hand-over: prepare and empty the work folder, run
// the progress dialog (which runs the extraction), then start Setup.exe (the
// shell's way, with the user's consent, when it asks for more rights).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dialog_services.h"

namespace tavo {

// The whole run, with the program's four start arguments and the payload
// record the program carries: its first byte and the number of bytes it
// occupies (null and 0 when there is none). A missing record, or one that
// does not fill exactly recordSize bytes, ends in the data-error message.
// Returns 0, unless the installer's choices (startup/install_choices.h) ask
// for an exit code: Setup.exe's when it waits for it, else one of its own.
int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show, const std::uint8_t* record, std::size_t recordSize);

// How the last StubMain's extraction ended: 0 no outcome, 1 succeeded, -1
// failed.
std::int32_t LastExtractionResult();

}  // namespace tavo
