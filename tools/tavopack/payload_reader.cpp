#include "payload_reader.h"

#include <algorithm>
#include <span>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "platform/tool_services.h"

namespace tavopack {

namespace {

// The payload record in a file: the whole of a payload file, or the payload
// section of a Windows installer (the bytes of the section that the file
// holds).
std::span<const std::uint8_t> RecordOf(const std::string& path, std::span<const std::uint8_t> file) {
  if (!tavo::packer::HasPeSignature(file)) return file;
  try {
    const tavo::packer::PeLayout layout = tavo::packer::ReadPeLayout(file);
    if (const auto* section = tavo::packer::FindSection(layout, tavo::kPayloadSectionName))
      return file.subspan(section->rawOffset, std::min(section->rawSize, section->virtualSize));
  } catch (const tavo::packer::PackError& error) {
    throw ToolError(path + ": not a payload file or installer: " + error.what());
  }
  throw ToolError(path + ": a Windows program without a payload section");
}

}  // namespace

PayloadReader::PayloadReader(const std::string& path)
    : path_(path), file_(std::make_unique<platform::ReadOnlyFile>(tavo::packer::PathFromUtf8(path))) {
  // The record check reads the two sizes only; a mapping gives it the
  // file's length without reading the rest.
  const std::span<const std::uint8_t> mapped = file_->Map();
  tavo::PayloadFault fault;
  if (!mapped.empty()) {
    const std::span<const std::uint8_t> record = RecordOf(path, mapped);
    recordOffset_ = static_cast<std::uint64_t>(record.data() - mapped.data());
    fault = tavo::ReadPackedPayload(record.data(), record.size(), view_);
    file_->Unmap();
    view_.packedBytes = nullptr;
  } else {
    // Whatever cannot be mapped takes the ordinary read, with its messages.
    file_.reset();
    whole_ = ReadFileBuffer(path);
    const std::span<const std::uint8_t> record = RecordOf(path, {whole_.data(), whole_.size()});
    fault = tavo::ReadPackedPayload(record.data(), record.size(), view_);
  }
  if (fault != tavo::PayloadFault::None)
    throw ToolError(path + ": not a payload file: " + tavo::DescribePayloadFault(fault));
}

PayloadReader::~PayloadReader() = default;

std::size_t PayloadReader::Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
  auto& self = *static_cast<PayloadReader*>(context);
  const std::uint64_t left = self.view_.packedSize - self.done_;
  const std::size_t want = capacity < left ? capacity : static_cast<std::size_t>(left);
  // A file cut short meanwhile reads as the stream's end.
  const std::size_t got = self.file_->ReadAt(
      self.recordOffset_ + tavo::kPayloadRecordHeader + self.done_, buffer, want);
  self.done_ += got;
  return got;
}

bool PayloadReader::IsInput(const std::string& path) const {
  const auto input = platform::IdentityOf(tavo::packer::PathFromUtf8(path_));
  return input && input == platform::IdentityOf(tavo::packer::PathFromUtf8(path));
}

namespace {

// Follows the decoder's output to where it ends, and passes each range on.
struct DecodeEnd {
  const std::uint8_t* end;
  tavo::OutputReport next;

  static void Placed(void* context, const std::uint8_t* begin, std::uint32_t count) {
    auto& self = *static_cast<DecodeEnd*>(context);
    if (begin + count > self.end) self.end = begin + count;
    if (self.next.placed != nullptr) self.next.placed(self.next.context, begin, count);
  }
};

}  // namespace

ByteBuffer PayloadReader::Decode(tavo::OutputReport report) {
  // Not cleared: decoding fills it front to back, and only what it leaves
  // (when it stops early) is set to zero afterwards.
  ByteBuffer image(view_.unpackedSize);
  DecodeEnd decoded{image.data(), report};
  const tavo::OutputReport own{&DecodeEnd::Placed, &decoded};
  int result;
  if (file_) {
    result = tavo::UnpackPayloadFrom(&PayloadReader::Read, this, image.begin(), image.end(), own);
  } else {
    const std::uint8_t* packed = view_.packedBytes;
    result = tavo::UnpackPayload(packed, packed + view_.packedSize, image.begin(), image.end(), own);
  }
  if (result == tavo::kUnpackNoMemory) throw ToolError("not enough memory for the decoder");
  if (result == tavo::kUnpackDamaged)
    throw ToolError(path_ + ": data error: the packed data runs past the image's end");
  std::fill(image.begin() + (decoded.end - image.data()), image.end(), std::uint8_t{0});
  return image;
}

}  // namespace tavopack
