// The packer's encoder: an image in, the stored (scrambled) packed bytes out,
// in the stream format the stub's decoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "packer/packed_bytes.h"

namespace tavo::packer {

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 3;

// A range of the input coded in multimedia blocks with the given number of
// interleaved channels (1..4). Ranges are sorted and do not overlap.
struct AudioRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  int channels = 1;
};

struct CompressOptions {
  int level = kDefaultLevel;
  std::vector<AudioRange> audio;
  // With no explicit ranges: look for audio-like data (WAV samples among an
  // image's entries, raw samples by trial) and code it in multimedia blocks
  // where that comes out smaller.
  bool detectAudio = true;
  // Threads the upper levels (6..9) parse with, and every level looks for
  // audio-like data with; 0 for one per core. The output is the same for
  // every count.
  unsigned threads = 0;
  // Called now and then with the number of input bytes coded so far, from
  // one thread at a time, though not always the caller's.
  std::function<void(std::size_t done)> progress;
  // Called now and then, like progress, with a position before which the
  // input will not be read again: the caller may hand those pages back.
  std::function<void(std::size_t before)> inputDone;
  // When set, the stored bytes come here as they are made, a piece at a
  // time and in order, from one thread at a time (not always the caller's),
  // and CompressImagePieces returns no pieces: a caller that writes them out
  // never holds the whole stream.
  std::function<void(std::span<const std::uint8_t> stored)> storedOut;
};

// The number of threads `threads` stands for: itself, or for 0 the
// machine's core count (at least 1).
unsigned ThreadCount(unsigned threads);

// Returns the stored packed bytes for data[0..size). The result depends only
// on the bytes and the options' level, ranges and detection switch.
//
// Memory besides the input and the output: about 12 MiB of match finder
// state at levels 1..5 and 14 MiB at 6..9, plus up to about 12 MiB of block
// state; at 6..9 also about 10 MiB of matches and parse state per thread.
std::vector<std::uint8_t> CompressImage(const std::uint8_t* data, std::size_t size,
                                        const CompressOptions& options = {});

// The same bytes in pieces of 2 MiB (the last one shorter), so that a large
// stream is never held, or grown, in one block; none with storedOut set.
std::vector<PackedBytes> CompressImagePieces(const std::uint8_t* data, std::size_t size,
                                             const CompressOptions& options = {});

}  // namespace tavo::packer
