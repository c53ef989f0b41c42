// unpack and list: look inside a payload without writing its files.
#include <cstdio>

#include "commands.h"
#include "entry_names.h"
#include "installer_identity.h"
#include "payload/image_format.h"
#include "payload_reader.h"
#include "tool_support.h"

namespace tavopack {

namespace {

// Hands the decoded image to the output file while decoding goes on, in
// pieces large enough to keep system calls few and small enough to be
// still in the processor's cache when written. The decoder places the
// image front to back, so each range reported follows the one before.
class ImageWriter {
 public:
  static constexpr std::size_t kPiece = 256 * 1024;

  explicit ImageWriter(OutputFile& out) : out_(out) {}

  tavo::OutputReport Report() { return {&ImageWriter::Placed, this}; }
  // Writes the rest of the decoded image.
  void Finish(const ByteBuffer& image) {
    const std::uint8_t* from = written_ != nullptr ? written_ : image.begin();
    out_.Write(from, static_cast<std::size_t>(image.end() - from));
  }

 private:
  static void Placed(void* context, const std::uint8_t* begin, std::uint32_t count) {
    auto& self = *static_cast<ImageWriter*>(context);
    if (self.written_ == nullptr) self.written_ = begin;
    const std::uint8_t* end = begin + count;
    if (static_cast<std::size_t>(end - self.written_) < kPiece) return;
    self.out_.Write(self.written_, static_cast<std::size_t>(end - self.written_));
    self.written_ = end;
  }

  OutputFile& out_;
  const std::uint8_t* written_ = nullptr;  // the image is in the file up to here
};

}  // namespace

int RunUnpack(const std::string& payload, const std::string& output) {
  PayloadReader reader(payload);
  // A payload unpacked onto itself must be read whole before it is replaced.
  if (reader.IsInput(output)) {
    const ByteBuffer image = reader.Decode();
    WriteFileBytes(output, image.data(), image.size());
    return 0;
  }
  OutputFile out(output);
  ImageWriter writer(out);
  const ByteBuffer image = reader.Decode(writer.Report());
  writer.Finish(image);
  out.Close();
  return 0;
}

int RunList(const std::string& payload, unsigned codePage) {
  PayloadReader reader(payload);
  const ByteBuffer image = reader.Decode();
  const auto size = static_cast<std::uint32_t>(image.size());

  tavo::ImageHeader header;
  if (const tavo::ImageFault fault = tavo::CheckImageHeader(image.data(), size, header);
      fault != tavo::ImageFault::None) {
    throw ToolError(payload + ": data error: " + tavo::DescribeImageFault(fault));
  }

  std::printf("%12s  %-6s  %s\n", "size", "check", "name");
  tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), size, header);
  EntryNames names(codePage);
  int failed = 0;
  std::uint32_t count = 0;
  for (;;) {
    tavo::ImageEntry entry;
    bool atEnd = false;
    if (const tavo::ImageFault fault = tavo::NextEntry(walk, entry, atEnd);
        fault != tavo::ImageFault::None) {
      std::fprintf(stderr, "tavopack: %s: data error after %u entries: %s\n", payload.c_str(),
                   count, tavo::DescribeImageFault(fault));
      return 1;
    }
    if (atEnd) break;
    count += 1;
    tavo::ImageFault fault = tavo::CheckEntry(walk, entry, 0);
    if (fault == tavo::ImageFault::None && !names.Decode(entry.name))
      fault = tavo::ImageFault::NameNotAPath;
    // Every name is placed, so a later look-alike of a damaged entry shows too.
    const EntryPlace place = names.Place(entry.name);
    if (fault == tavo::ImageFault::None && place.kind == EntryPlace::FileAndFolder)
      fault = tavo::ImageFault::SameName;
    const std::string shown = names.Shown(entry.name);
    if (fault != tavo::ImageFault::None) {
      failed += 1;
      std::printf("%12u  %-6s  %s  (%s)\n", entry.dataSize, "FAILED", shown.c_str(),
                  tavo::DescribeImageFault(fault));
    } else if (place.kind == EntryPlace::Replaces) {
      std::printf("%12u  %-6s  %s  (replaces an earlier entry)\n", entry.dataSize, "ok", shown.c_str());
    } else {
      std::printf("%12u  %-6s  %s\n", entry.dataSize, "ok", shown.c_str());
    }
  }
  std::printf("%u entries, image %u bytes, packed %u bytes\n", count, size, reader.packedSize());
  PrintIdentityOf(payload);
  if (failed > 0) {
    std::fprintf(stderr, "tavopack: %s: %d entries fail their checks\n",
                 payload.c_str(), failed);
    return 1;
  }
  return 0;
}

}  // namespace tavopack
