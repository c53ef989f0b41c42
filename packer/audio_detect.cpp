#include "packer/audio_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "packer/code_lengths.h"
#include "payload/image_format.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {
namespace {

constexpr std::size_t kAudioBlockBytes = 1 << 18;
constexpr std::size_t kMinRange = 4096;
constexpr std::size_t kTrialSample = 1 << 16;
constexpr std::size_t kMinRawEntry = 1 << 16;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

struct Span {
  std::size_t begin;
  std::size_t end;
};

struct Candidate {
  std::size_t begin;
  std::size_t end;
  std::vector<int> channels;  // lane counts worth trying
};

// PCM samples of a WAV file at data[begin..end), or nothing.
bool ParseWave(const std::uint8_t* data, Span file, Candidate& found) {
  const std::size_t size = file.end - file.begin;
  const std::uint8_t* p = data + file.begin;
  if (size < 44 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return false;
  int channels = 0, bits = 0, blockAlign = 0;
  bool pcm = false;
  std::size_t at = 12;
  while (at + 8 <= size) {
    const std::uint32_t chunk = Le32(p + at + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(p + at, "fmt ", 4) == 0 && chunk >= 16 && body + 16 <= size) {
      const std::uint32_t tag = Le16(p + body);
      channels = static_cast<int>(Le16(p + body + 2));
      blockAlign = static_cast<int>(Le16(p + body + 12));
      bits = static_cast<int>(Le16(p + body + 14));
      pcm = tag == 1 || (tag == 0xFFFE && chunk >= 40 && body + 26 <= size && Le16(p + body + 24) == 1);
    } else if (std::memcmp(p + at, "data", 4) == 0) {
      if (!pcm || channels < 1 || blockAlign < 1) return false;
      const int lanes = channels * (bits == 16 ? 2 : 1);
      if ((bits != 8 && bits != 16) || lanes > 4 || blockAlign != lanes) return false;
      std::size_t length = std::min<std::size_t>(chunk, size - body);
      length -= length % static_cast<std::size_t>(blockAlign);
      found.begin = file.begin + body;
      found.end = found.begin + length;
      found.channels = {lanes};
      if (bits == 16 && channels == 2) found.channels.push_back(2);
      if (lanes > 1) found.channels.push_back(1);
      return length >= kMinRange;
    }
    if (chunk > size - body) return false;
    at = body + chunk + (chunk & 1);
  }
  return false;
}

// The data of every entry when the input is an image, else the whole input.
std::vector<Span> EntrySpans(const std::uint8_t* data, std::size_t size) {
  std::vector<Span> spans;
  ImageHeader header;
  if (size >= kImageHeaderSize && size < 0x80000000u &&
      CheckImageHeader(data, static_cast<std::uint32_t>(size), header) == ImageFault::None) {
    EntryWalk walk = StartEntryWalk(data, static_cast<std::uint32_t>(size), header);
    for (;;) {
      ImageEntry entry;
      bool atEnd = false;
      if (NextEntry(walk, entry, atEnd) != ImageFault::None || atEnd) break;
      const std::size_t begin = entry.dataOffset;
      if (begin > size || entry.dataSize > size - begin) continue;
      spans.push_back({begin, begin + entry.dataSize});
    }
  } else {
    spans.push_back({0, size});
  }
  return spans;
}

double OrderZeroBits(const std::uint8_t* data, std::size_t size) {
  std::uint32_t counts[256] = {};
  for (std::size_t i = 0; i < size; ++i) counts[data[i]] += 1;
  double bits = 0;
  for (std::uint32_t c : counts)
    if (c != 0) bits += c * std::log2(static_cast<double>(size) / c);
  return bits;
}

}  // namespace

std::uint64_t EstimateAudioBits(const std::uint8_t* data, std::size_t size, int channels) {
  ChannelPredictor predictors[4] = {};
  std::int32_t lastDelta = 0;
  std::uint64_t bits = 0;
  const std::vector<std::uint32_t> frequencies(kChannelSize, 0);
  int channel = 0;
  for (std::size_t begin = 0; begin < size; begin += kAudioBlockBytes) {
    const std::size_t end = std::min(size, begin + kAudioBlockBytes);
    std::vector<std::vector<std::uint32_t>> perChannel(channels, frequencies);
    for (auto& f : perChannel) f[kSymbolChannelTables] = 1;
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint8_t residual =
          static_cast<std::uint8_t>(PredictAudioByte(predictors[channel], lastDelta) - data[p]);
      DecodeAudioByte(predictors[channel], lastDelta, residual);
      perChannel[channel][residual] += 1;
      channel = channel + 1 == channels ? 0 : channel + 1;
    }
    for (int c = 0; c < channels; ++c) {
      const std::vector<std::uint8_t> lengths = LimitedCodeLengths(perChannel[c], kMaxCodeLength);
      for (int s = 0; s < kChannelSize; ++s) bits += std::uint64_t{perChannel[c][s]} * lengths[s];
      bits += 700;  // about what a channel's table definition takes
    }
  }
  return bits;
}

std::vector<AudioRange> FindAudioRanges(const std::uint8_t* data, std::size_t size, int level) {
  std::vector<Candidate> candidates;
  for (const Span& span : EntrySpans(data, size)) {
    Candidate wave;
    if (ParseWave(data, span, wave)) {
      candidates.push_back(wave);
      continue;
    }
    // Raw samples: a sample of the entry must code far better through the
    // predictor than byte by byte before the whole entry is tried.
    if (span.end - span.begin < kMinRawEntry) continue;
    const std::size_t sample = std::min(kTrialSample, span.end - span.begin);
    const double plain = OrderZeroBits(data + span.begin, sample);
    int bestChannels = 0;
    double bestBits = 0.7 * plain;
    for (int channels : {1, 2, 4}) {
      const double bits = static_cast<double>(EstimateAudioBits(data + span.begin, sample, channels));
      if (bits < bestBits) bestBits = bits, bestChannels = channels;
    }
    if (bestChannels != 0) candidates.push_back({span.begin, span.end, {bestChannels}});
  }

  std::vector<AudioRange> ranges;
  // The fast levels stay fast: ordinary coding is tried at the lowest level
  // there, and a wider margin below makes up for it.
  CompressOptions ordinary;
  ordinary.level = level <= 5 ? 1 : 6;
  ordinary.detectAudio = false;
  for (const Candidate& c : candidates) {
    const std::size_t n = c.end - c.begin;
    std::uint64_t bestBits = ~std::uint64_t{0};
    int bestChannels = 0;
    for (int channels : c.channels) {
      const std::uint64_t bits = EstimateAudioBits(data + c.begin, n, channels);
      if (bits < bestBits) bestBits = bits, bestChannels = channels;
    }
    // Ordinary coding of the same bytes, for real; a margin for the
    // estimate's error, for what the range might share with earlier data,
    // and (at the fast levels) for what a higher level would gain.
    const std::uint64_t lzBits = 8 * CompressImage(data + c.begin, n, ordinary).size();
    const std::uint64_t margin = level <= 5 ? lzBits / 10 : lzBits / 32;
    if (bestBits < lzBits - margin) ranges.push_back({c.begin, c.end, bestChannels});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const AudioRange& a, const AudioRange& b) { return a.begin < b.begin; });
  std::vector<AudioRange> disjoint;
  for (const AudioRange& r : ranges)
    if (disjoint.empty() || r.begin >= disjoint.back().end) disjoint.push_back(r);
  return disjoint;
}

}  // namespace tavo::packer
