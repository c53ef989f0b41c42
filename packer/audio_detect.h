// Finding audio-like data in an image: the PCM samples of WAV files among its
// entries, and raw sample data found by trial. Each candidate is kept only
// when multimedia coding beats ordinary coding of the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/compress.h"

namespace tavo::packer {

// Bits that multimedia coding of data[0..size) with the given number of
// interleaved channels would take, from fresh predictors: the residuals'
// code lengths per channel and block, plus the table definitions.
std::uint64_t EstimateAudioBits(const std::uint8_t* data, std::size_t size, int channels);

// Ranges worth coding in multimedia blocks, sorted and disjoint. The input is
// walked as an image when it holds one (every entry's data is a candidate);
// otherwise the whole input is one candidate. level: the level the ordinary
// coding is compared at; threads: how many may judge entries at once.
std::vector<AudioRange> FindAudioRanges(const std::uint8_t* data, std::size_t size, int level,
                                        unsigned threads = 1);

}  // namespace tavo::packer
