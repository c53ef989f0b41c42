// The tavopack subcommands. Each returns the process exit status and throws
// ToolError for failures that end it.
#pragma once

#include <string>
#include <vector>

namespace tavopack {

struct PackArgs {
  std::string folder;
  std::string output;
  int level = 0;
  std::vector<std::string> first;
  bool quiet = false;
};
int RunPack(const PackArgs& args);

int RunUnpack(const std::string& payload, const std::string& output);
int RunList(const std::string& payload);

struct ExtractArgs {
  std::string payload;
  std::string folder;
  bool quiet = false;
};
int RunExtract(const ExtractArgs& args);

}  // namespace tavopack
