// The entry shared by the platforms' process entries: the record they found
// becomes the one the extraction worker reads.
#include "startup/stub_main.h"

#include "payload/extraction_worker.h"

namespace tavo {

int StubMain(platform::InstanceHandle instance, platform::InstanceHandle previous,
             char* commandLine, int show, const std::uint8_t* record, std::size_t recordSize) {
  PayloadRecord = record;
  PayloadRecordSize = record != nullptr ? recordSize : 0;
  return RunStub(instance, previous, commandLine, show);
}

}  // namespace tavo
