// Shared pieces of the tavopack commands: errors, payload files, the
// terminal progress bar. Paths are UTF-8 texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/packed_payload.h"

namespace platform {
class ReadOnlyFile;
}

namespace tavopack {

// A failure the user must see; main prints "tavopack: <what>" and exits 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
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
  // The image, of the unpacked size (no checks). Once only.
  std::vector<std::uint8_t> Decode();

 private:
  static std::size_t Read(void* context, std::uint8_t* buffer, std::size_t capacity);

  std::unique_ptr<platform::ReadOnlyFile> file_;  // null when the file is read whole
  std::vector<std::uint8_t> whole_;  // the file, when it is read whole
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
