// Shared pieces of the tavopack commands: errors, payload files, the
// terminal progress bar. Paths are UTF-8 texts.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/packed_payload.h"
#include "unpack/unpack_payload.h"

namespace platform {
class ReadOnlyFile;
}

namespace tavopack {

// A failure the user must see; main prints "tavopack: <what>" and exits 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes owned but not cleared when made: for a buffer that is filled whole
// at once (decoded into, read into), where clearing it first would only be
// undone. A large one is taken from the system in huge pages where it
// offers them: the first touch of each small page is what a fresh buffer
// costs most.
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
    std::size_t mapped;  // the length mapped; 0 for memory of new[]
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
  int error_ = 0;  // the errno of the first failure
#ifdef _WIN32
  std::FILE* file_ = nullptr;
#else
  int fd_ = -1;
#endif
};

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
struct BytePart {
  const std::uint8_t* data;
  std::size_t size;
};
// Writes the parts one after the other into one file.
void WriteFileParts(const std::string& path, std::initializer_list<BytePart> parts);

// A payload file, or a Windows installer's payload section, whose record has
// been checked, decoded on request. The
// packed bytes are read piece by piece as the decoder asks for them, so they
// never sit in memory beside the image all at once; a file that cannot be
// mapped (a pipe, say) is read whole instead. Throws ToolError for a file
// that is no payload.
class PayloadReader {
 public:
  explicit PayloadReader(const std::string& path);
  ~PayloadReader();
  PayloadReader(const PayloadReader&) = delete;
  PayloadReader& operator=(const PayloadReader&) = delete;

  std::uint32_t unpackedSize() const { return view_.unpackedSize; }
  std::uint32_t packedSize() const { return view_.packedSize; }
  // True when path leads to the file this reads.
  bool IsInput(const std::string& path) const;
  // The image, of the unpacked size (no checks). Once only. `report` is told
  // of each decoded range as it is placed, in order; a decoder that stops
  // early leaves zeros after the last one, which the image checks refuse.
  ByteBuffer Decode(tavo::OutputReport report = {});

 private:
  static std::size_t Read(void* context, std::uint8_t* buffer, std::size_t capacity);

  std::string path_;
  std::unique_ptr<platform::ReadOnlyFile> file_;  // null when the file is read whole
  ByteBuffer whole_;  // the file, when it is read whole
  std::uint64_t recordOffset_ = 0;   // where the record starts in the file
  tavo::PackedPayloadView view_;
  std::uint64_t done_ = 0;
};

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
