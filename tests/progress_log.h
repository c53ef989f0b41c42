// Records the ranges the decoder reports placing, while a ProgressLog is in
// scope: the decoding helpers of the tests pass LoggedReport(), which tells
// the innermost live log.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

#include "unpack/unpack_payload.h"

namespace tavo_test {

class ProgressLog {
 public:
  ProgressLog() : outer_(Current()) { Current() = this; }
  ~ProgressLog() { Current() = outer_; }
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  // The byte count of each reported range.
  const std::vector<std::uint32_t>& Pieces() const { return pieces_; }
  std::uint32_t Total() const { return std::accumulate(pieces_.begin(), pieces_.end(), 0u); }

  static void Placed(void*, const std::uint8_t*, std::uint32_t count) {
    if (Current() != nullptr && count > 0) Current()->pieces_.push_back(count);
  }

 private:
  static ProgressLog*& Current() {
    static ProgressLog* current = nullptr;
    return current;
  }
  ProgressLog* outer_;
  std::vector<std::uint32_t> pieces_;
};

inline tavo::OutputReport LoggedReport() { return {&ProgressLog::Placed, nullptr}; }

}  // namespace tavo_test
