/*
 * Turns a folder into a payload record: an eight-byte header holding two sizes, then the packed
 * stream. BuildPayload lists the folder, reads it into one image and compresses that, handing the
 * packed bytes to a sink as they are made or keeping them as pieces in the result. RunPack uses
 * the sink and writes into a staged file, so the header's place is reserved first and filled last.
 * WritePayloadRecord instead writes a result that still holds its pieces.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>

#include "commands.h"
#include "packer/compress.h"
#include "packer/image_builder.h"
#include "packer/utf8_paths.h"
#include "platform/tool_services.h"
#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "tool_support.h"

namespace tavopack {

namespace {

// The limit keeps header and stream together within 32 bits: with a header of 8, the largest
// stream accepted is 4294967287 bytes. RecordHeader narrows packedSize without a test of its own
// and relies on this one.
void CheckPackedSize(std::uint64_t packedSize) {
  if (packedSize > 0xFFFFFFFFu - tavo::kPayloadRecordHeader)
    throw ToolError("the packed stream is too large for a payload");
}

}  // namespace

BuiltPayload BuildPayload(const PackArgs& args, const StoredOut& storedOut) {
  std::vector<std::string> first;
  for (std::string name : args.first) {
    // Works on a copy, so args stays as given: "docs/a.txt" is passed on as "docs\a.txt".
    for (char& c : name)
      if (c == '/') c = '\\';
    first.push_back(name);
  }

  tavo::packer::FolderOptions options;
  options.first = first;
  options.codePage = args.codePage;
  options.threads = args.threads;
  // The output may lie inside the folder, left from an earlier run.
  options.leaveOut = tavo::packer::PathFromUtf8(args.output);
  options.passOver = tavo::packer::PathFromUtf8(StagedFile::ScratchPath(args.output));

  std::vector<std::uint8_t> image;
  BuiltPayload built;
  try {
    const tavo::packer::FolderListing listing =
        tavo::packer::ListFolder(tavo::packer::PathFromUtf8(args.folder), options);
    built.fileCount = listing.files.size();
    built.leftOut = listing.leftOut;
    if (args.listed) args.listed(listing.imageBytes);
    // Summed before the image is built, because the progress callback below divides by it; a
    // folder holding only empty files leaves it at 0, and the bar is then not drawn.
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
  compress.threads = args.threads;
  compress.progress = [&](std::size_t done) {
    bar.Show(static_cast<double>(done) / static_cast<double>(image.size()), done);
  };
  // The image's pages go back to the system as the packer leaves them
  // behind, while the packed pieces grow: the two together stay about the
  // folder's size. A few MiB at a time, as each call stops every core for
  // a moment to forget the pages.
  constexpr std::size_t kDiscardBytes = std::size_t{4} << 20;
  std::size_t discarded = 0;
  // Discarded bytes must not be read again; only image.size() is used afterwards. Calls at 3, 5
  // and 8 MiB release nothing, then the first 5 MiB, then nothing, since 8 is below 5 + 4.
  compress.inputDone = [&](std::size_t before) {
    if (before < discarded + kDiscardBytes) return;
    platform::DiscardPages(image.data() + discarded, before - discarded);
    discarded = before;
  };
  if (storedOut) {
    compress.storedOut = [&](std::span<const std::uint8_t> stored) {
      // Counted and checked before the piece is passed on, so the piece that would cross the limit
      // never reaches the sink.
      built.packedSize += stored.size();
      CheckPackedSize(built.packedSize);
      storedOut(stored);
    };
  }
  built.packed = tavo::packer::CompressImagePieces(image.data(), image.size(), compress);
  bar.Finish();
  for (const auto& piece : built.packed) built.packedSize += piece.size();
  CheckPackedSize(built.packedSize);
  built.imageBytes = image.size();
  return built;
}

std::array<std::uint8_t, 8> RecordHeader(const BuiltPayload& built) {
  static_assert(tavo::kPayloadRecordHeader == 8);
  std::array<std::uint8_t, 8> header;
  tavo::WriteLe32(header.data(), static_cast<std::uint32_t>(built.packedSize));
  tavo::WriteLe32(header.data() + 4, static_cast<std::uint32_t>(built.imageBytes));
  return header;
}

// The parts only point into built.packed, so built must outlive them and stay unchanged.
std::vector<BytePart> PackedParts(const BuiltPayload& built) {
  std::vector<BytePart> parts;
  for (const auto& piece : built.packed) parts.push_back({piece.data(), piece.size()});
  return parts;
}

// Needs a result whose pieces were kept, not one streamed to a sink. The header array has to live
// until WriteFileParts returns, as its part is a bare pointer too.
void WritePayloadRecord(const std::string& path, const BuiltPayload& built) {
  const auto header = RecordHeader(built);
  std::vector<BytePart> parts = PackedParts(built);
  parts.insert(parts.begin(), {header.data(), header.size()});
  WriteFileParts(path, parts);
}

void PrintPackSummary(const std::string& output, const BuiltPayload& built, int level,
                      double seconds) {
  // The printed packed size counts the header, while the percentage compares the stream alone with
  // the image.
  const std::uint64_t packed = built.packedSize;
  const std::uint64_t record = packed + tavo::kPayloadRecordHeader;
  std::string leftOut;
  for (const std::string& name : built.leftOut)
    leftOut += (leftOut.empty() ? "; left out " : ", ") + name;
  if (!leftOut.empty()) leftOut += built.leftOut.size() == 1 ? " (the output itself)" : " (the output itself, through links)";
  std::printf("%s: %zu files, %s in files, image %s, packed %s (%.1f%%), level %d, %.2f s%s\n",
              output.c_str(), built.fileCount, HumanBytes(built.fileBytes).c_str(),
              HumanBytes(built.imageBytes).c_str(), HumanBytes(record).c_str(),
              100.0 * static_cast<double>(packed) / static_cast<double>(built.imageBytes), level,
              seconds, leftOut.c_str());
}

int RunPack(const PackArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  // The record goes to the file as it is made, its sizes last. The file is
  // made only once the folder has been read: it may lie inside the folder.
  std::optional<StagedFile> out;
  // Runs before each piece but acts once; the zeros hold the header's place, so the stream starts
  // right behind it.
  auto open = [&] {
    if (out) return;
    out.emplace(args.output);
    out->WriteZeros(tavo::kPayloadRecordHeader);
  };
  const BuiltPayload built = BuildPayload(args, [&](std::span<const std::uint8_t> stored) {
    open();
    out->Write(stored.data(), stored.size());
  });
  // Makes the file even if the sink was never called.
  open();
  const auto header = RecordHeader(built);
  // Must come before Commit, which closes the file. An exception anywhere earlier leaves the old
  // output in place and drops the scratch file.
  out->WriteAt(0, header.data(), header.size());
  out->Commit();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.quiet) PrintPackSummary(args.output, built, args.level, seconds);
  return 0;
}

}  // namespace tavopack
