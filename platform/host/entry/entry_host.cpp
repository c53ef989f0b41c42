// The host installer's process entry: the program's start with the same four
// arguments a Windows program receives, over the record linked into it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/program_entry.h"
#include "resources/embedded_payload.h"

namespace {
int instanceTag;  // any non-null handle names the program's own resources
}

// The host installer is linked with exactly one block, its payload record,
// whatever name is asked for.
platform::OwnBytes platform::FindOwnSection(const char (&)[8]) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(tavo_payload_record);
  const auto* end = reinterpret_cast<const std::uint8_t*>(tavo_payload_record_end);
  return {begin, static_cast<std::size_t>(end - begin)};
}

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return platform::ProgramMain({&instanceTag, nullptr, commandLine.data(), 1});
}
