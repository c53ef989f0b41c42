// Shared pieces of the tavopack commands: errors, buffers, whole files and
// output files, the terminal progress bar. Paths are UTF-8 texts.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class WrittenFile;
}

namespace tavopack {

// A failure the user must see; main prints "tavopack: <what>" and exits 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes owned but not cleared when made: for a buffer that is filled whole
// at once (decoded into, read into), where clearing it first would only be
// undone. Throws std::bad_alloc when the system cannot give that much.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size);

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::uint8_t* begin() { return bytes_.get(); }
  std::uint8_t* end() { return bytes_.get() + size_; }
  const std::uint8_t* begin() const { return bytes_.get(); }
  const std::uint8_t* end() const { return bytes_.get() + size_; }

 private:
  struct Release {
    std::size_t size;
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t[], Release> bytes_{nullptr, Release{0}};
  std::size_t size_ = 0;
};

// The whole of a regular file; ReadFileBuffer spares the clearing a vector
// does before the bytes are read over it.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
ByteBuffer ReadFileBuffer(const std::string& path);

// A file being written (created or truncated when opened), the bytes going
// straight to the system in the pieces given. A failed write is remembered
// and later ones are skipped, so that a writer called from inside the
// decoder never throws; Close reports it. Throws ToolError when the file
// cannot be opened or written.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False once a write has failed.
  bool Write(const std::uint8_t* data, std::size_t size);
  void Close();

 private:
  std::string path_;
  std::unique_ptr<platform::WrittenFile> file_;
  int error_ = 0;  // the error number of the first failure
};

// A file written under a scratch name beside path and put in path's place
// by Commit (where path is a link, in the place of the file it leads to).
// Dropped without Commit (a failure on the way), the scratch file is removed
// and whatever was at path stays as it was. Throws ToolError when the file
// cannot be created or written.
class StagedFile {
 public:
  explicit StagedFile(const std::string& path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  void Write(const std::uint8_t* data, std::size_t size);
  void WriteZeros(std::uint64_t count);
  // Over bytes written already; the next Write still goes at the end.
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  void Commit();

  // The scratch name for path: what a stopped run may have left behind.
  static std::string ScratchPath(const std::string& path);

 private:
  void Fail(int error);
  std::string path_;
  std::string scratch_;
  std::unique_ptr<platform::WrittenFile> file_;
  bool done_ = false;
};

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
struct BytePart {
  const std::uint8_t* data;
  std::size_t size;
};
// Writes the parts one after the other into one file.
void WriteFileParts(const std::string& path, std::initializer_list<BytePart> parts);
void WriteFileParts(const std::string& path, const std::vector<BytePart>& parts);

// A one-line bar on stderr, drawn only when stderr is a terminal.
class ProgressBar {
 public:
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();
  // fraction 0..1; bytesDone for the throughput figure (0: none shown).
  void Show(double fraction, std::uint64_t bytesDone = 0);
  void Finish();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  int lastPermille_ = -1;
  std::chrono::steady_clock::time_point start_;
};

bool StderrIsTerminal();
std::string HumanBytes(std::uint64_t bytes);

}  // namespace tavopack
