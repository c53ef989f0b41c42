#include "tool_support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "payload/image_format.h"
#include "unpack/unpack_payload.h"

namespace tavopack {

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  // A folder opens as a stream on some systems and reports a huge size.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) throw ToolError("cannot open " + path + ": no such file");
  if (!std::filesystem::is_regular_file(status))
    throw ToolError("cannot read " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
}

PayloadFile ReadPayloadFile(const std::string& path) {
  PayloadFile file;
  file.bytes = ReadFileBytes(path);
  const tavo::PayloadFault fault =
      tavo::ReadPackedPayload(file.bytes.data(), file.bytes.size(), file.view);
  if (fault != tavo::PayloadFault::None)
    throw ToolError(path + ": not a payload file: " + tavo::DescribePayloadFault(fault));
  return file;
}

std::vector<std::uint8_t> PayloadRecordBytes(const std::vector<std::uint8_t>& packed,
                                             std::uint32_t unpackedSize) {
  if (packed.size() > 0xFFFFFFFFu - tavo::kPayloadRecordHeader)
    throw ToolError("the packed stream is too large for a payload");
  std::vector<std::uint8_t> bytes(tavo::kPayloadRecordHeader + packed.size());
  tavo::WriteLe32(bytes.data(), static_cast<std::uint32_t>(packed.size()));
  tavo::WriteLe32(bytes.data() + 4, unpackedSize);
  std::copy(packed.begin(), packed.end(), bytes.begin() + tavo::kPayloadRecordHeader);
  return bytes;
}

std::vector<std::uint8_t> UnpackImage(const PayloadFile& payload) {
  std::vector<std::uint8_t> image(payload.view.unpackedSize);
  const std::uint8_t* packed = payload.view.packedBytes;
  if (tavo::UnpackPayload(packed, packed + payload.view.packedSize, image.data(),
                          image.data() + image.size()) == 0)
    throw ToolError("not enough memory for the decoder's window");
  return image;
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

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
