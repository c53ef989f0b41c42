// The stub's start-up and hand-over: prepare and empty the work folder, run
// the progress dialog (which runs the extraction), then start Setup.exe.
#pragma once

#include "platform/dialog_services.h"

namespace tavo {

// The program's entry, called by the platform's WinMain (or main on the
// host) with its four arguments: takes the payload from the program's own
// read-only data and runs the stub. Always returns 0.
int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show);

// The whole run over the payload in PayloadRecord (payload/extraction_worker.h).
int RunStub(platform::InstanceHandle instance, platform::InstanceHandle previous,
            char* commandLine, int show);

}  // namespace tavo
