// Rewrites a Windows program's resources as tavopack does, for the check
// with an independent reader (check_rewritten_resources.py): reads them and
// writes them back, with one more resource of EXTRA bytes (type "TAVO
// CHECK", name 1, English) when given, so that the section grows and what
// follows it moves.
//
// Usage: rewrite_resources IN OUT [EXTRA]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "packer/image_builder.h"
#include "packer/resource_section.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: rewrite_resources IN OUT [EXTRA]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "rewrite_resources: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<std::uint8_t> program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    using namespace tavo::packer;
    ResourceTable table = ReadResources(program);
    if (argc == 4) {
      Resource extra{ResourceKey::Text(u"TAVO CHECK"), ResourceKey::Number(1), kLanguageEnglishUs, 0, {}};
      extra.data.resize(std::strtoul(argv[3], nullptr, 10));
      for (std::size_t i = 0; i < extra.data.size(); ++i) extra.data[i] = static_cast<std::uint8_t>(i * 7 + 3);
      SetResource(table, std::move(extra));
    }
    const std::vector<std::uint8_t> rewritten = ReplaceResources(program, table);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(rewritten.data()), static_cast<std::streamsize>(rewritten.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "rewrite_resources: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const tavo::packer::PackError& error) {
    std::fprintf(stderr, "rewrite_resources: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
