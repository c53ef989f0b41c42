// The program the platform's process entry starts: the stub over the payload
// record it carries in its payload section.
#include "payload/format_constants.h"
#include "platform/program_entry.h"
#include "startup/stub_main.h"

int platform::ProgramMain(const ProgramStart& start) {
  const OwnBytes record = FindOwnSection(tavo::kPayloadSectionName);
  return tavo::StubMain(start.instance, start.previous, start.commandLine, start.show,
                        record.bytes, record.size);
}
