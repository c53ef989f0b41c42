#include "tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "platform/tool_services.h"
#include "unpack/unpack_payload.h"

namespace tavopack {

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // A folder opens as a stream on some systems and reports a huge size.
  std::error_code error;
  const std::filesystem::path file = tavo::packer::PathFromUtf8(path);
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) throw ToolError("cannot open " + path + ": no such file");
  if (!std::filesystem::is_regular_file(status))
    throw ToolError("cannot read " + path + ": not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw ToolError("cannot read " + path);
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw ToolError("cannot read " + path);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  WriteFileParts(path, {{data, size}});
}

void WriteFileParts(const std::string& path, std::initializer_list<BytePart> parts) {
  std::ofstream out(tavo::packer::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  for (const BytePart& part : parts)
    out.write(reinterpret_cast<const char*>(part.data), static_cast<std::streamsize>(part.size));
  out.close();
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
}

namespace {

// The payload record in a file: the whole of a payload file, or the payload
// section of a Windows installer (the bytes of the section that the file
// holds).
std::span<const std::uint8_t> RecordOf(const std::string& path, std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') return file;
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
    : file_(std::make_unique<platform::ReadOnlyFile>(tavo::packer::PathFromUtf8(path))) {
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
    whole_ = ReadFileBytes(path);
    const std::span<const std::uint8_t> record = RecordOf(path, whole_);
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

std::vector<std::uint8_t> PayloadReader::Decode() {
  // Decoding overwrites every byte it is given; a decoder that stops early
  // leaves zeros, which the image checks then refuse.
  std::vector<std::uint8_t> image(view_.unpackedSize);
  std::size_t result;
  if (file_) {
    result = tavo::UnpackPayloadFrom(&PayloadReader::Read, this, image.data(), image.data() + image.size());
  } else {
    const std::uint8_t* packed = view_.packedBytes;
    result = tavo::UnpackPayload(packed, packed + view_.packedSize, image.data(), image.data() + image.size());
  }
  if (result == 0) throw ToolError("not enough memory for the decoder's window");
  return image;
}

bool StderrIsTerminal() { return platform::StderrIsTerminal(); }

std::string HumanBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= 10u * 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  else if (bytes >= 10u * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  else
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  return text;
}

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Show(double fraction, std::uint64_t bytesDone) {
  if (!enabled_) return;
  fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
  const int permille = static_cast<int>(fraction * 1000);
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::string rate;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (bytesDone > 0 && seconds > 0.05) {
    char text[32];
    std::snprintf(text, sizeof text, "  %.1f MB/s", bytesDone / 1e6 / seconds);
    rate = text;
  }
  std::fprintf(stderr, "\r%s [%s] %3d%%%s   ", label_.c_str(), bar.c_str(), permille / 10,
               rate.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace tavopack
