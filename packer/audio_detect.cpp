#include "packer/audio_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "packer/audio_coder.h"
#include "packer/audio_residuals.h"
#include "packer/code_lengths.h"
#include "packer/each_index.h"
#include "payload/image_format.h"
#include "unpack/unpack_state.h"

namespace tavo::packer {
namespace {

constexpr std::size_t kAudioBlockBytes = 1 << 18;
constexpr std::size_t kMinRange = 4096;
constexpr std::size_t kTrialSample = 1 << 16;
constexpr std::size_t kMinRawEntry = 1 << 16;
constexpr std::size_t kQuickPrefix = 1 << 12;
constexpr std::size_t kChannelTrial = 1 << 16;
// At the greedy and lazy levels a long candidate is judged on slices
// spread over it, not as a whole: the whole would cost more than packing
// it, and on the benchmark folders the slices judged as well or better.
constexpr int kFastTrialLevel = 5;
constexpr int kTrialSlices = 4;
constexpr std::size_t kSliceBytes = 1 << 14;
// Slices start on a multiple of every frame size (1 to 4 lanes).
constexpr std::size_t kFrameMultiple = 12;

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

// EstimateAudioBits taken a stretch at a time, so that a prefix can be judged
// before the rest is paid for, and the prefix's work is kept when it goes on.
class AudioEstimate {
 public:
  AudioEstimate(const std::uint8_t* data, int channels)
      : data_(data), channels_(channels), frequencies_(channels * kChannelSize, 0) {}

  int channels() const { return channels_; }

  // Runs the predictors over data[..end) and returns the estimate for that
  // prefix: the closed blocks plus the open one as if it ended there.
  std::uint64_t Advance(std::size_t end) {
    Run(end);
    return closedBits_ + (pos_ > blockBegin_ ? BlockBits() : 0);
  }

  void Run(std::size_t end) {
    std::uint8_t residuals[4096];
    while (pos_ < end) {
      const std::size_t stop = std::min({end, blockBegin_ + kAudioBlockBytes, pos_ + sizeof residuals});
      std::uint32_t* f = frequencies_.data();
      std::uint32_t channel = channel_;
      EncodeAudioRun(predictors_, channels_, channel_, lastDelta_, data_ + pos_, stop - pos_, residuals);
      for (std::size_t i = 0; i < stop - pos_; ++i) {
        f[channel * kChannelSize + residuals[i]] += 1;
        channel = channel + 1 == static_cast<std::uint32_t>(channels_) ? 0 : channel + 1;
      }
      pos_ = stop;
      if (pos_ == blockBegin_ + kAudioBlockBytes) {
        closedBits_ += BlockBits();
        std::fill(frequencies_.begin(), frequencies_.end(), 0);
        blockBegin_ = pos_;
      }
    }
  }

  // The order-0 entropy of each channel's residuals in the open block.
  double OpenBlockEntropy() const {
    double bits = 0;
    for (int c = 0; c < channels_; ++c) {
      const std::uint32_t* f = frequencies_.data() + c * kChannelSize;
      std::uint32_t total = 0;
      for (int s = 0; s < 256; ++s) total += f[s];
      for (int s = 0; s < 256; ++s)
        if (f[s] != 0) bits += f[s] * std::log2(static_cast<double>(total) / f[s]);
    }
    return bits;
  }

 private:
  std::uint64_t BlockBits() const {
    std::uint64_t bits = 0;
    for (int c = 0; c < channels_; ++c) {
      std::vector<std::uint32_t> part(frequencies_.begin() + c * kChannelSize,
                                      frequencies_.begin() + (c + 1) * kChannelSize);
      part[kSymbolChannelTables] = 1;
      const std::vector<std::uint8_t> lengths = LimitedCodeLengths(part, kMaxCodeLength);
      for (int s = 0; s < kChannelSize; ++s) bits += std::uint64_t{part[s]} * lengths[s];
      bits += 700;  // about what a channel's table definition takes
    }
    return bits;
  }

  const std::uint8_t* data_;
  int channels_;
  std::size_t pos_ = 0;
  std::size_t blockBegin_ = 0;
  std::uint32_t channel_ = 0;
  ChannelPredictor predictors_[4] = {};
  std::int32_t lastDelta_ = 0;
  std::vector<std::uint32_t> frequencies_;
  std::uint64_t closedBits_ = 0;
};

// A raw-sample entry must show itself on a short prefix before the longer
// sample is tried: noise, compressed files and programs stop here, after a few
// thousand predictor steps per channel count. Plain entropies stand in for
// code lengths, which would cost more than the steps on so short a prefix.
bool LooksLikeSamples(const std::uint8_t* data, std::vector<AudioEstimate>& trials) {
  const double plain = OrderZeroBits(data, kQuickPrefix);
  for (AudioEstimate& t : trials) {
    t.Run(kQuickPrefix);
    if (t.OpenBlockEntropy() < 0.9 * plain) return true;
  }
  return false;
}

struct Verdict {
  std::uint64_t audioBits;  // the best channel count's estimate
  int channels;
  std::uint64_t ordinaryBits;
};

// A candidate judged on kTrialSlices slices spread evenly over it: each
// channel count's estimate from fresh predictors per slice, against
// ordinary coding of the slices laid end to end.
Verdict JudgeOnSlices(const std::uint8_t* data, std::size_t size, const std::vector<AudioEstimate>& trials,
                      const CompressOptions& ordinary) {
  std::vector<std::size_t> starts;
  const std::size_t stride = (size - kSliceBytes) / (kTrialSlices - 1);
  for (int i = 0; i < kTrialSlices; ++i)
    starts.push_back(i * stride / kFrameMultiple * kFrameMultiple);
  Verdict verdict{~std::uint64_t{0}, 0, 0};
  for (const AudioEstimate& t : trials) {
    std::uint64_t bits = 0;
    for (const std::size_t start : starts) bits += AudioEstimate(data + start, t.channels()).Advance(kSliceBytes);
    if (bits < verdict.audioBits) verdict.audioBits = bits, verdict.channels = t.channels();
  }
  std::vector<std::uint8_t> joined;
  for (const std::size_t start : starts) joined.insert(joined.end(), data + start, data + start + kSliceBytes);
  verdict.ordinaryBits = 8 * CompressImage(joined.data(), joined.size(), ordinary).size();
  return verdict;
}

// A candidate judged whole. Channel counts that fall well behind the
// leader on a prefix drop out; only the rest run over the whole candidate.
// Ordinary coding of the same bytes is done for real.
Verdict JudgeWhole(const std::uint8_t* data, std::size_t size, std::vector<AudioEstimate>& trials,
                   const CompressOptions& ordinary) {
  Verdict verdict{~std::uint64_t{0}, 0, 0};
  if (trials.size() > 1) {
    std::vector<std::uint64_t> prefix;
    const std::size_t head = std::min(size, kChannelTrial);
    for (AudioEstimate& t : trials) prefix.push_back(t.Advance(head));
    const std::uint64_t lead = *std::min_element(prefix.begin(), prefix.end());
    for (std::size_t i = 0; i < trials.size(); ++i) {
      if (prefix[i] > lead + lead / 8) continue;
      const std::uint64_t bits = trials[i].Advance(size);
      if (bits < verdict.audioBits) verdict.audioBits = bits, verdict.channels = trials[i].channels();
    }
  } else {
    verdict.audioBits = trials[0].Advance(size);
    verdict.channels = trials[0].channels();
  }
  verdict.ordinaryBits = 8 * CompressImage(data, size, ordinary).size();
  return verdict;
}

}  // namespace

std::uint64_t EstimateAudioBits(const std::uint8_t* data, std::size_t size, int channels) {
  return AudioEstimate(data, channels).Advance(size);
}

namespace {

// The range of one entry worth coding in multimedia blocks, if any.
std::optional<AudioRange> JudgeEntry(const std::uint8_t* data, Span span, int level) {
  std::size_t begin = span.begin, end = span.end;
  std::vector<AudioEstimate> trials;  // the channel counts still in the running
  Candidate wave;
  if (ParseWave(data, span, wave)) {
    begin = wave.begin;
    end = wave.end;
    for (int channels : wave.channels) trials.emplace_back(data + begin, channels);
  } else {
    // Raw samples: a sample of the entry must code far better through the
    // predictor than byte by byte before the whole entry is tried.
    if (span.end - span.begin < kMinRawEntry) return std::nullopt;
    for (int channels : {1, 2, 4}) trials.emplace_back(data + span.begin, channels);
    if (!LooksLikeSamples(data + span.begin, trials)) return std::nullopt;
    const std::size_t sample = std::min(kTrialSample, span.end - span.begin);
    const double plain = OrderZeroBits(data + span.begin, sample);
    AudioEstimate* best = nullptr;
    double bestBits = 0.7 * plain;
    for (AudioEstimate& t : trials) {
      const double bits = static_cast<double>(t.Advance(sample));
      if (bits < bestBits) bestBits = bits, best = &t;
    }
    if (best == nullptr) return std::nullopt;
    trials = {*best};
  }

  // Ordinary coding is tried at the lowest level, which is cheap next to the
  // predictor's own estimate; a margin makes up for what the level chosen
  // would gain over it.
  CompressOptions ordinary;
  ordinary.level = 1;
  ordinary.detectAudio = false;
  const std::size_t n = end - begin;
  const Verdict v = level <= kFastTrialLevel && n >= 2 * kTrialSlices * kSliceBytes
                        ? JudgeOnSlices(data + begin, n, trials, ordinary)
                        : JudgeWhole(data + begin, n, trials, ordinary);
  // A margin for the estimate's error, for what the range might share with
  // earlier data, and for what a higher level would gain.
  const std::uint64_t margin = level <= 5 ? v.ordinaryBits / 10 : v.ordinaryBits / 8;
  if (v.audioBits < v.ordinaryBits - margin) return AudioRange{begin, end, v.channels};
  return std::nullopt;
}

}  // namespace

std::vector<AudioRange> FindAudioRanges(const std::uint8_t* data, std::size_t size, int level,
                                        unsigned threads) {
  // Each entry is judged on its own, so the entries can be shared out among
  // threads; the verdicts are the same for any count.
  const std::vector<Span> spans = EntrySpans(data, size);
  std::vector<std::optional<AudioRange>> verdicts(spans.size());
  ForEachIndex(spans.size(), threads, [&](std::size_t i) { verdicts[i] = JudgeEntry(data, spans[i], level); });
  std::vector<AudioRange> ranges;
  for (const std::optional<AudioRange>& v : verdicts)
    if (v) ranges.push_back(*v);
  std::sort(ranges.begin(), ranges.end(),
            [](const AudioRange& a, const AudioRange& b) { return a.begin < b.begin; });
  std::vector<AudioRange> disjoint;
  for (const AudioRange& r : ranges)
    if (disjoint.empty() || r.begin >= disjoint.back().end) disjoint.push_back(r);
  return disjoint;
}

}  // namespace tavo::packer
