// The stub's start-up and hand-over: prepare and empty the work folder, run
// the progress dialog (which runs the extraction), then start Setup.exe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dialog_services.h"

namespace tavo {

// The program's entry, called by the platform's WinMain (or main on the
// host) with its four arguments and the payload record the platform found
// in the program: its first byte and the number of bytes it occupies (null
// and 0 when there is none). Runs the stub over that record; a missing
// record, or one that does not fill exactly recordSize bytes, ends in the
// data-error message. Always returns 0.
int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show, const std::uint8_t* record, std::size_t recordSize);

// The whole run over the payload in PayloadRecord and PayloadRecordSize
// (payload/extraction_worker.h).
int RunStub(platform::InstanceHandle instance, platform::InstanceHandle previous,
            char* commandLine, int show);

}  // namespace tavo
