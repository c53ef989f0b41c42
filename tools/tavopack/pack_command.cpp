#include <chrono>
#include <cstdio>

#include "commands.h"
#include "packer/compress.h"
#include "packer/image_builder.h"
#include "tool_support.h"

namespace tavopack {

BuiltPayload BuildPayload(const PackArgs& args) {
  std::vector<std::string> first;
  for (std::string name : args.first) {
    for (char& c : name)
      if (c == '/') c = '\\';
    first.push_back(name);
  }

  std::vector<std::uint8_t> image;
  std::size_t fileCount = 0;
  std::uint64_t fileBytes = 0;
  try {
    const std::vector<tavo::packer::ImageFile> files = tavo::packer::CollectFolder(args.folder, first);
    fileCount = files.size();
    for (const auto& file : files) fileBytes += file.data.size();
    image = tavo::packer::BuildImage(files);
  } catch (const tavo::packer::PackError& error) {
    throw ToolError(error.what());
  }

  ProgressBar bar("packing", !args.quiet && StderrIsTerminal());
  tavo::packer::CompressOptions options;
  options.level = args.level;
  options.progress = [&](std::size_t done) {
    bar.Show(static_cast<double>(done) / static_cast<double>(image.size()), done);
  };
  const std::vector<std::uint8_t> packed = tavo::packer::CompressImage(image.data(), image.size(), options);
  bar.Finish();

  BuiltPayload built;
  built.record = PayloadRecordBytes(packed, static_cast<std::uint32_t>(image.size()));
  built.fileCount = fileCount;
  built.fileBytes = fileBytes;
  built.imageBytes = image.size();
  return built;
}

void PrintPackSummary(const std::string& output, const BuiltPayload& built, int level,
                      double seconds) {
  const std::size_t packed = built.record.size() - tavo::kPayloadRecordHeader;
  std::printf("%s: %zu files, %s in files, image %s, packed %s (%.1f%%), level %d, %.2f s\n",
              output.c_str(), built.fileCount, HumanBytes(built.fileBytes).c_str(),
              HumanBytes(built.imageBytes).c_str(), HumanBytes(built.record.size()).c_str(),
              100.0 * static_cast<double>(packed) / static_cast<double>(built.imageBytes), level,
              seconds);
}

int RunPack(const PackArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  const BuiltPayload built = BuildPayload(args);
  WriteFileBytes(args.output, built.record.data(), built.record.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.quiet) PrintPackSummary(args.output, built, args.level, seconds);
  return 0;
}

}  // namespace tavopack
