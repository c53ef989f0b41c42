/*
 * Reads whole files, writes output either straight to its path or through a scratch file, and
 * draws a progress line on stderr. Both readers get a checked stream and its size from OpenWhole,
 * then fill a buffer of just that size through ReadWhole. The two writers take error numbers from
 * platform::WrittenFile, with 0 for success: OutputFile keeps the first one until Close, while
 * StagedFile throws at once and takes over the final path only in Commit.
 */
#include "tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "packer/utf8_paths.h"
#include "platform/text_meter.h"
#include "platform/tool_services.h"

namespace tavopack {

namespace {

// Opens a file to be read whole and gives its size, with the messages every
// whole-file reader gives.
std::ifstream OpenWhole(const std::string& path, std::size_t& size) {
  // A folder opens as a stream on some systems and reports a huge size.
  std::error_code error;
  const std::filesystem::path file = tavo::packer::PathFromUtf8(path);
  const auto status = std::filesystem::status(file, error);
  // Tested before error, since a missing file can set that as well and would then get the general
  // message.
  if (status.type() == std::filesystem::file_type::not_found)
    throw ToolError("cannot open " + path + ": no such file");
  if (error) throw ToolError("cannot open " + path + ": " + error.message());
  if (!std::filesystem::is_regular_file(status))
    throw ToolError("cannot read " + path + ": not a regular file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ToolError("cannot open " + path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which would turn into a huge size if cast unchecked.
  const std::streamoff end = in.tellg();
  if (end < 0) throw ToolError("cannot read " + path);
  in.seekg(0, std::ios::beg);
  size = static_cast<std::size_t>(end);
  return in;
}

// An empty file skips the read, as its buffer may have no address. A file that has shrunk since
// its size was taken fails here; bytes added since then are not read.
void ReadWhole(std::ifstream& in, const std::string& path, std::uint8_t* data, std::size_t size) {
  if (size > 0 && !in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size)))
    throw ToolError("cannot read " + path);
}

}  // namespace

// The deleter carries the size because FreeLargeBlock needs it along with the address.
ByteBuffer::ByteBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(platform::AllocateLargeBlock(size)), Release{size}), size_(size) {
  if (!bytes_) throw std::bad_alloc();
}

void ByteBuffer::Release::operator()(std::uint8_t* bytes) const { platform::FreeLargeBlock(bytes, size); }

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

OutputFile::OutputFile(const std::string& path)
    : path_(path), file_(std::make_unique<platform::WrittenFile>(tavo::packer::PathFromUtf8(path))) {
  if (const int error = file_->OpenError(); error != 0)
    throw ToolError("cannot write " + path + ": " + std::strerror(error));
}

// Defined here, where WrittenFile is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
OutputFile::~OutputFile() = default;

bool OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  if (error_ == 0) error_ = file_->Write(data, size);
  return error_ == 0;
}

// Closes the file even after a failed write, and an earlier write error wins over one from
// closing. This is the call that throws, so it belongs outside the decoder's callbacks.
void OutputFile::Close() {
  const int closed = file_->Close();
  if (error_ == 0) error_ = closed;
  if (error_ != 0) throw ToolError("cannot write " + path_ + ": " + std::strerror(error_));
}

namespace {

// Where a file written to path lands: through a link, as opening path for
// writing would, so that the link stays a link.
std::string WrittenPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path given = tavo::packer::PathFromUtf8(path);
  // symlink_status looks at the link itself, where status would follow it. Resolving matters
  // because a rename onto a link replaces the link, not its target. If resolving fails, the path
  // is used as given.
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(given, error))) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(given, error);
  return error ? path : tavo::packer::Utf8Path(target);
}

}  // namespace

// Built from the resolved path, so the scratch file lies in the target's folder and the rename
// need not cross file systems. A link to /data/real gives /data/real.partial.
std::string StagedFile::ScratchPath(const std::string& path) { return WrittenPath(path) + ".partial"; }

// Members are set up in the order the class declares them, and file_ opens the name in scratch_,
// so scratch_ must stay declared before it.
StagedFile::StagedFile(const std::string& path)
    : path_(WrittenPath(path)),
      scratch_(ScratchPath(path)),
      file_(std::make_unique<platform::WrittenFile>(tavo::packer::PathFromUtf8(scratch_))) {
  if (const int error = file_->OpenError(); error != 0)
    throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
}

// Also cleans up after a Commit that threw, as done_ is still false then. The file is closed first
// because Windows may refuse to remove an open one, and removal errors are dropped since a
// destructor must not throw.
StagedFile::~StagedFile() {
  if (done_) return;
  file_->Close();
  std::error_code ignored;
  std::filesystem::remove(tavo::packer::PathFromUtf8(scratch_), ignored);
}

void StagedFile::Fail(int error) {
  throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
}

void StagedFile::Write(const std::uint8_t* data, std::size_t size) {
  if (const int error = file_->Write(data, size); error != 0) Fail(error);
}

// Writes in blocks of at most 64 KiB: 150000 zeros go out as 65536, 65536 and 18928. A count of 0
// writes nothing.
void StagedFile::WriteZeros(std::uint64_t count) {
  static const std::uint8_t zeros[65536] = {};
  for (; count > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof zeros));
    Write(zeros, n);
    count -= n;
  }
}

void StagedFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  if (const int error = file_->WriteAt(offset, data, size); error != 0) Fail(error);
}

// Closing comes first, as it can still report a write error, and the old file must not be replaced
// by a broken one. done_ is set last, so either failure leaves the scratch file to the destructor.
void StagedFile::Commit() {
  if (const int error = file_->Close(); error != 0) Fail(error);
  if (const int error = platform::RenameOver(tavo::packer::PathFromUtf8(scratch_), tavo::packer::PathFromUtf8(path_));
      error != 0)
    throw ToolError("cannot put " + scratch_ + " in the place of " + path_ + ": " + std::strerror(error));
  done_ = true;
}

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  WriteFileParts(path, {{data, size}});
}

void WriteFileParts(const std::string& path, std::initializer_list<BytePart> parts) {
  // The explicit vector selects the other overload; passing parts on as it is would call this
  // function again.
  WriteFileParts(path, std::vector<BytePart>(parts));
}

void WriteFileParts(const std::string& path, const std::vector<BytePart>& parts) {
  OutputFile out(path);
  // Write's result can be ignored here, because Close throws for the first failure. Opening has
  // already truncated the file, so a failure does not bring back its old contents.
  for (const BytePart& part : parts) out.Write(part.data, part.size);
  out.Close();
}

bool StderrIsTerminal() { return platform::StderrIsTerminal(); }

// Each unit starts at ten of it, to keep small figures exact: 10239 gives "10239 B" and 10240
// gives "10.0 KiB".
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
  // Redraws only when the tenth of a percent changes, however often it is called. A fraction of
  // 0.4567 gives 456, drawn as 45 percent; lastPermille_ starts at -1 so that a first call with 0
  // still draws.
  const int permille = static_cast<int>(fraction * 1000);
  if (permille == lastPermille_) return;
  lastPermille_ = permille;
  constexpr int kCells = 30;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Too early a rate would be a guess from a handful of bytes.
  const double rate = bytesDone > 0 && seconds > 0.05 ? bytesDone / seconds : 0;
  // The blanks behind wipe what a longer rate left of the line before.
  const std::string line =
      "\r" + platform::TextMeter(static_cast<std::uint32_t>(permille / 10), kCells, label_, rate) + "   ";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

// Clearing drawn_ keeps the destructor from ending the line a second time after an explicit
// Finish; a bar that was never drawn prints nothing.
void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace tavopack
