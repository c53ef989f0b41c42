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

  tavo::packer::FolderOptions options;
  options.first = first;
  options.codePage = args.codePage;
  // The output may lie inside the folder, left from an earlier run.
  options.leaveOut = args.output;

  std::vector<std::uint8_t> image;
  BuiltPayload built;
  try {
    const tavo::packer::FolderListing listing = tavo::packer::ListFolder(args.folder, options);
    built.fileCount = listing.files.size();
    built.leftOut = listing.leftOut;
    for (const auto& file : listing.files) built.fileBytes += file.size;
    ProgressBar reading("reading", !args.quiet && StderrIsTerminal());
    image = tavo::packer::BuildImageFromFolder(listing, [&](std::uint64_t done) {
      if (built.fileBytes > 0)
        reading.Show(static_cast<double>(done) / static_cast<double>(built.fileBytes), done);
    });
  } catch (const tavo::packer::PackError& error) {
    throw ToolError(error.what());
  }

  ProgressBar bar("packing", !args.quiet && StderrIsTerminal());
  tavo::packer::CompressOptions compress;
  compress.level = args.level;
  compress.progress = [&](std::size_t done) {
    bar.Show(static_cast<double>(done) / static_cast<double>(image.size()), done);
  };
  const std::vector<std::uint8_t> packed =
      tavo::packer::CompressImage(image.data(), image.size(), compress);
  bar.Finish();

  built.record = PayloadRecordBytes(packed, static_cast<std::uint32_t>(image.size()));
  built.imageBytes = image.size();
  return built;
}

void PrintPackSummary(const std::string& output, const BuiltPayload& built, int level,
                      double seconds) {
  const std::size_t packed = built.record.size() - tavo::kPayloadRecordHeader;
  std::string leftOut;
  for (const std::string& name : built.leftOut)
    leftOut += (leftOut.empty() ? "; left out " : ", ") + name;
  if (!leftOut.empty()) leftOut += built.leftOut.size() == 1 ? " (the output itself)" : " (the output itself, through links)";
  std::printf("%s: %zu files, %s in files, image %s, packed %s (%.1f%%), level %d, %.2f s%s\n",
              output.c_str(), built.fileCount, HumanBytes(built.fileBytes).c_str(),
              HumanBytes(built.imageBytes).c_str(), HumanBytes(built.record.size()).c_str(),
              100.0 * static_cast<double>(packed) / static_cast<double>(built.imageBytes), level,
              seconds, leftOut.c_str());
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
