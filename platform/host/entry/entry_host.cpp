// The host installer's process entry: the stub's start-up with the same four
// arguments a Windows program receives, over the record linked into it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "resources/embedded_payload.h"
#include "startup/stub_main.h"

namespace {
int instanceTag;  // any non-null handle names the program's own resources
}

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  // The host installer is linked with its record, so nothing but the record
  // itself tells where it ends: it is taken to occupy what its packed size
  // says. Only the Windows stub finds a bound of its own (its section).
  const auto* record = reinterpret_cast<const std::uint8_t*>(tavo_payload_record);
  const std::size_t recordSize = tavo::kPayloadRecordHeader + tavo::ReadLe32(record);
  return tavo::StubMain(&instanceTag, nullptr, commandLine.data(), 1, record, recordSize);
}
