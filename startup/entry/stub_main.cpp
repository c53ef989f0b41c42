// Linked only into installers, which define the payload record.
#include "payload/extraction_worker.h"
#include "resources/embedded_payload.h"
#include "startup/stub_main.h"

namespace tavo {

int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show) {
  PayloadRecord = tavo_payload_record;
  return RunStub(instance, previous, commandLine, show);
}

}  // namespace tavo
