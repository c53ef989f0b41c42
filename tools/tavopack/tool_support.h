// Shared pieces of the tavopack commands: errors, payload files, the
// terminal progress bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "payload/packed_payload.h"

namespace tavopack {

// A failure the user must see; main prints "tavopack: <what>" and exits 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);

// A payload file read and checked as a record; bytes keep the view alive.
struct PayloadFile {
  std::vector<std::uint8_t> bytes;
  tavo::PackedPayloadView view;
};
PayloadFile ReadPayloadFile(const std::string& path);
std::vector<std::uint8_t> PayloadRecordBytes(const std::vector<std::uint8_t>& packed,
                                             std::uint32_t unpackedSize);

// Decodes the payload into an image of its unpacked size (no checks).
std::vector<std::uint8_t> UnpackImage(const PayloadFile& payload);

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
