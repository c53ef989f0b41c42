#include "tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "platform/tool_services.h"
#include "unpack/unpack_payload.h"

namespace tavopack {

namespace {

// Opens a file to be read whole and gives its size, with the messages every
// whole-file reader gives.
std::ifstream OpenWhole(const std::string& path, std::size_t& size) {
  // A folder opens as a stream on some systems and reports a huge size.
  std::error_code error;
  const std::filesystem::path file = tavo::packer::PathFromUtf8(path);
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) throw ToolError("cannot open " + path + ": no such file");
  if (!std::filesystem::is_regular_file(status))
    throw ToolError("cannot read " + path + ": not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) throw ToolError("cannot read " + path);
  in.seekg(0, std::ios::beg);
  size = static_cast<std::size_t>(end);
  return in;
}

void ReadWhole(std::ifstream& in, const std::string& path, std::uint8_t* data, std::size_t size) {
  if (size > 0 && !in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size)))
    throw ToolError("cannot read " + path);
}

#ifdef __linux__
constexpr std::size_t kHugePage = 2u << 20;
#endif

}  // namespace

ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
#ifdef __linux__
  if (size >= kHugePage) {
    // Mapped with a huge page's worth to spare, then cut to start on a
    // huge page boundary, where the kernel can place huge pages.
    const std::size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto* const first = static_cast<std::uint8_t*>(raw);
    auto* const start = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(first) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1});
    if (start != first) ::munmap(first, static_cast<std::size_t>(start - first));
    const std::size_t after = static_cast<std::size_t>(first + length + kHugePage - (start + length));
    if (after > 0) ::munmap(start + length, after);
    ::madvise(start, length, MADV_HUGEPAGE);  // a hint: without it, small pages
    bytes_ = {start, Release{length}};
    return;
  }
#endif
  bytes_ = {new std::uint8_t[size], Release{0}};
}

void ByteBuffer::Release::operator()(std::uint8_t* bytes) const {
#ifdef __linux__
  if (mapped > 0) {
    ::munmap(bytes, mapped);
    return;
  }
#endif
  delete[] bytes;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::size_t size = 0;
  std::ifstream in = OpenWhole(path, size);
  std::vector<std::uint8_t> bytes(size);
  ReadWhole(in, path, bytes.data(), size);
  return bytes;
}

ByteBuffer ReadFileBuffer(const std::string& path) {
  std::size_t size = 0;
  std::ifstream in = OpenWhole(path, size);
  ByteBuffer bytes(size);
  ReadWhole(in, path, bytes.data(), size);
  return bytes;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
#ifdef _WIN32
  file_ = ::_wfopen(tavo::packer::PathFromUtf8(path).c_str(), L"wb");
  if (file_ == nullptr) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  // The pieces are large; a stream buffer would only copy them once more.
  std::setvbuf(file_, nullptr, _IONBF, 0);
#else
  fd_ = ::open(tavo::packer::PathFromUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
#endif
}

OutputFile::~OutputFile() {
#ifdef _WIN32
  if (file_ != nullptr) std::fclose(file_);
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

bool OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (error_ != 0) return false;
#ifdef _WIN32
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) error_ = errno != 0 ? errno : EIO;
#else
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
#endif
  return error_ == 0;
}

void OutputFile::Close() {
#ifdef _WIN32
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
#else
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
#endif
  if (!closed && error_ == 0) error_ = errno != 0 ? errno : EIO;
  if (error_ != 0) throw ToolError("cannot write " + path_ + ": " + std::strerror(error_));
}

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  WriteFileParts(path, {{data, size}});
}

void WriteFileParts(const std::string& path, std::initializer_list<BytePart> parts) {
  OutputFile out(path);
  for (const BytePart& part : parts) out.Write(part.data, part.size);
  out.Close();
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
  std::size_t result;
  if (file_) {
    result = tavo::UnpackPayloadFrom(&PayloadReader::Read, this, image.begin(), image.end(), own);
  } else {
    const std::uint8_t* packed = view_.packedBytes;
    result = tavo::UnpackPayload(packed, packed + view_.packedSize, image.begin(), image.end(), own);
  }
  if (result == 0) throw ToolError("not enough memory for the decoder's window");
  std::fill(image.begin() + (decoded.end - image.data()), image.end(), std::uint8_t{0});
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
