// The configuration tokenizer and parser on arbitrary files. The first byte
// chooses the form: even, the rest is the file as it stands (which may itself
// look scrambled); odd, the rest is plain text that is stored scrambled first,
// as the packaging tool writes it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_scramble.h"
#include "config/setup_config.h"
#include "config/setup_config_parser.h"

namespace {

const std::string& ConfigPath() {
  static const std::string path = [] {
    std::string pattern = "/tmp/tavo_fuzz_cfg_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(ConfigPath().c_str()); });
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (data[0] & 1) file = tavo::ScrambleConfigText(file);

  std::FILE* out = std::fopen(ConfigPath().c_str(), "wb");
  if (out == nullptr) std::abort();
  if (!file.empty() && std::fwrite(file.data(), 1, file.size(), out) != file.size()) std::abort();
  std::fclose(out);

  tavo::SetupConfig config;
  const bool ok = tavo::ParseSetupConfig(config, ConfigPath().c_str());
  // A whole file read ends its rules with the closing entry, which has no name.
  if (ok && (config.rules.empty() || config.rules.back().name.has_value())) std::abort();
  return 0;
}
