// The packer against the decoder: whatever the packer writes must decode to
// exactly its input, and the images it builds must pass every check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <span>

#include "packer/audio_detect.h"
#include "packer/block_writer.h"
#include "packer/compress.h"
#include "packer/match_finder.h"
#include "packer/image_builder.h"
#include "packer/symbol_codes.h"
#include "payload/image_format.h"
#include "test_support.h"
#include "unpack/unpack_payload.h"

namespace {

using tavo::packer::AudioRange;
using tavo::packer::CompressImage;
using tavo::packer::CompressOptions;
using Bytes = std::vector<std::uint8_t>;

// Decodes into a block with guard bytes behind it, so an overlong stream shows.
Bytes Decode(const Bytes& packed, std::size_t size) {
  Bytes out(size + 16, 0xA5);
  EXPECT_EQ(1, tavo::UnpackPayload(packed.data(), packed.data() + packed.size(), out.data(),
                                   out.data() + size));
  for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(0xA5, out[i]) << "guard byte " << i;
  out.resize(size);
  return out;
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % alphabet);
  return bytes;
}

// Text-like data with long-range repeats.
Bytes Texty(std::size_t n, std::uint32_t seed) {
  static const char* kWords[] = {"install ", "the ", "product ", "folder ", "setup ", "file ",
                                 "update ", "version\r\n", "window ", "of "};
  std::mt19937 rng(seed);
  Bytes bytes;
  while (bytes.size() < n) {
    const char* word = kWords[rng() % 10];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(n);
  return bytes;
}

// 16-bit PCM, interleaved channels, a few tones with a little noise.
Bytes Pcm16(std::size_t frames, int channels, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double v = 9000 * std::sin(0.031 * i * (c + 1)) + 3000 * std::sin(0.0047 * i) +
                       static_cast<int>(rng() % 64) - 32;
      const auto sample = static_cast<std::int16_t>(v);
      bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
  }
  return bytes;
}

// 8-bit PCM (unsigned, centred on 128), interleaved channels.
Bytes Pcm8(std::size_t frames, int channels, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double v = 128 + 70 * std::sin(0.02 * i * (c + 1)) + static_cast<int>(rng() % 5) - 2;
      bytes.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return bytes;
}

void PutLe(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A WAV file: RIFF header, a list chunk to step over, fmt and data chunks.
Bytes Wave(const Bytes& samples, int channels, int bits) {
  Bytes out = {'R', 'I', 'F', 'F'};
  PutLe(out, static_cast<std::uint32_t>(4 + 8 + 3 + 1 + 8 + 16 + 8 + samples.size()), 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
  PutLe(out, 3, 4);
  out.insert(out.end(), {'a', 'b', 'c', 0});  // odd chunk, padded
  out.insert(out.end(), {'f', 'm', 't', ' '});
  PutLe(out, 16, 4);
  PutLe(out, 1, 2);
  PutLe(out, static_cast<std::uint32_t>(channels), 2);
  PutLe(out, 22050, 4);
  PutLe(out, static_cast<std::uint32_t>(22050 * channels * bits / 8), 4);
  PutLe(out, static_cast<std::uint32_t>(channels * bits / 8), 2);
  PutLe(out, static_cast<std::uint32_t>(bits), 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  PutLe(out, static_cast<std::uint32_t>(samples.size()), 4);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

// Where an entry's data starts in an image built from files.
std::size_t EntryDataOffset(const Bytes& image, std::size_t index) {
  tavo::ImageHeader header;
  EXPECT_EQ(tavo::ImageFault::None,
            tavo::CheckImageHeader(image.data(), static_cast<std::uint32_t>(image.size()), header));
  tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), static_cast<std::uint32_t>(image.size()), header);
  tavo::ImageEntry entry;
  bool atEnd = false;
  for (std::size_t i = 0; i <= index; ++i) tavo::NextEntry(walk, entry, atEnd);
  return entry.dataOffset;
}

Bytes Pack(const Bytes& data, int level, bool detect = true, std::vector<AudioRange> audio = {}) {
  CompressOptions options;
  options.level = level;
  options.detectAudio = detect;
  options.audio = std::move(audio);
  return CompressImage(data.data(), data.size(), options);
}

struct RoundTripCase {
  const char* name;
  Bytes data;
  int level;
  std::vector<AudioRange> audio;
};

std::vector<RoundTripCase> RoundTripCases() {
  std::vector<RoundTripCase> cases;
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 259u, 260u, 261u, 4096u})
    cases.push_back({"small random", RandomBytes(n, static_cast<std::uint32_t>(n), 4), 6, {}});
  cases.push_back({"all zeros over a window", Bytes(3 * 1048576 / 2, 0), 6, {}});
  cases.push_back({"incompressible", RandomBytes(300000, 7), 6, {}});
  cases.push_back({"text", Texty(200000, 3), 6, {}});

  // Repeats a whole window back and a little more: the farthest distances.
  Bytes far = RandomBytes(1048576 + 70000, 11);
  for (std::size_t i = 1048576; i < far.size(); ++i) far[i] = far[i - 1048575];
  cases.push_back({"repeats one window back", far, 6, {}});

  Bytes mixed = Texty(100000, 5);
  const Bytes stereo = Pcm16(30000, 2, 1);
  const Bytes quad = Pcm16(9000, 4, 2);
  const Bytes mono = Pcm16(20000, 1, 3);
  const std::size_t a = mixed.size();
  mixed.insert(mixed.end(), stereo.begin(), stereo.end());
  const std::size_t b = mixed.size();
  const Bytes tail = Texty(5000, 6);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  const std::size_t c = mixed.size();
  mixed.insert(mixed.end(), quad.begin(), quad.end());
  const std::size_t d = mixed.size();
  mixed.insert(mixed.end(), mono.begin(), mono.end());
  const std::size_t e = mixed.size();
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  cases.push_back({"audio ranges of 2, 4, 1 and 3 channels", mixed, 6,
                   {{a, b, 2}, {c, d, 4}, {d, d + 1001, 1}, {d + 1001, e, 3}}});
  cases.push_back({"audio to the very end", stereo, 6, {{0, stereo.size(), 2}}});
  // A 3-channel range that stops on channel 2, then a 4-channel range: the
  // second must still start its lanes on channel 0.
  cases.push_back({"audio range after one that ends mid-frame", quad, 9,
                   {{0, 1001, 3}, {1001, 1001 + 4 * 2000, 4}, {1001 + 4 * 2000, quad.size(), 2}}});

  // Every level over data that gives every parser something to choose:
  // text, a binary-like stretch with short repeats, zeros, noise.
  Bytes blend = Texty(60000, 8);
  const Bytes noise = RandomBytes(20000, 9);
  const Bytes few = RandomBytes(30000, 10, 3);
  blend.insert(blend.end(), few.begin(), few.end());
  blend.insert(blend.end(), 40000, 0);
  blend.insert(blend.end(), noise.begin(), noise.end());
  const Bytes again = Texty(60000, 8);
  blend.insert(blend.end(), again.begin(), again.end());
  for (int level = 1; level <= 9; ++level) {
    cases.push_back({"blend", blend, level, {}});
    cases.push_back({"incompressible", RandomBytes(100000, 20 + level), level, {}});
  }

  // More than a window: all zeros, and a period just above the window, which
  // no match can reach.
  Bytes periodic = RandomBytes(1048577, 12);
  periodic.resize(1048577 + 300000);
  for (std::size_t i = 1048577; i < periodic.size(); ++i) periodic[i] = periodic[i - 1048577];
  for (int level : {1, 4, 9}) {
    cases.push_back({"zeros over two windows", Bytes(2 * 1048576 + 5, 0), level, {}});
    cases.push_back({"period just above the window", periodic, level, {}});
    cases.push_back({"repeats one window back", far, level, {}});
  }
  return cases;
}

// Every length value lands in the one symbol whose base and extra bits
// cover it, and the symbols follow the values in order.
TEST(SymbolCodes, EveryLengthValueFallsInItsSymbolsRange) {
  int previous = 0;
  for (std::uint32_t v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const tavo::packer::SymbolValue k = tavo::packer::LengthSymbol(v);
    ASSERT_GE(k.symbol, previous);
    ASSERT_LE(k.symbol, 27);
    EXPECT_EQ(tavo::kLengthBase[k.symbol] + k.extra, v);
    EXPECT_EQ(tavo::kLengthExtra[k.symbol], k.extraBits);
    EXPECT_LT(k.extra, 1u << k.extraBits);
    previous = k.symbol;
  }
}

TEST(PackerRoundTrip, EveryCaseDecodesToItsInput) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.data.size()) + " bytes, level " +
                 std::to_string(c.level));
    const Bytes packed = Pack(c.data, c.level, true, c.audio);
    EXPECT_TRUE(Decode(packed, c.data.size()) == c.data);
  }
}

// The fast levels' hash rows keep only the low 24 bits of a position: a slot
// filed 16 MiB before reads as the position itself, and one filed 16 MiB and
// 100 bytes before as a candidate 100 bytes back. Here bytes filed at the
// start come again 16 MiB (or 16 MiB and 100 bytes) later, with only zeros
// between, which touch one row: the old slots must be judged by the bytes
// they point at (zeros here), and never give a match, least of all one at
// distance 0.
TEST(MatchFinder, SlotsAWholeWrapOldGiveNoMatch) {
  constexpr std::size_t kWrap = std::size_t{1} << 24;
  const Bytes pattern = RandomBytes(64, 11, 255);
  for (const std::size_t again : {kWrap, kWrap + 100}) {
    Bytes data(kWrap + 256, 0);
    for (const std::size_t at : {std::size_t{0}, again})
      for (std::size_t i = 0; i < pattern.size(); ++i) data[at + i] = static_cast<std::uint8_t>(pattern[i] + 1);
    for (const int depth : {2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << "again at " << again << ", depth " << depth);
      tavo::packer::MatchFinder finder(data.data(), data.size(), depth);
      finder.InsertRange(0, 60);
      for (std::size_t pos = again; pos < again + 60; ++pos) {
        const tavo::packer::MatchCandidate found = finder.Longest(pos, 64, 260);
        ASSERT_EQ(found.length, 0u) << "at " << pos << ", distance " << found.distance;
      }
    }
  }
}

// The fast parser hands over what it passes without searching as stretches
// of literals; the blocks must code them exactly as the bytes one by one:
// the same counts, the same block boundaries, the same bits, across the
// stream's pieces.
TEST(BlockWriter, StretchOfLiteralsCodesAsItsBytes) {
  using tavo::packer::Kind;
  using tavo::packer::OrdinaryBlocks;
  using tavo::packer::PackedStream;
  using tavo::packer::Token;
  // Every segment of the first megabyte counts the same: the block grows to
  // its limit of symbols. Then text, where the tables change, then noise.
  Bytes data = RandomBytes(3000000, 91, 200);
  for (std::size_t i = 0; i < 1000000; ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 200);
  const Bytes text = Texty(400000, 92);
  std::copy(text.begin(), text.end(), data.begin() + 1000000);

  auto pack = [&](bool stretches) {
    PackedStream stream;
    OrdinaryBlocks blocks(stream, data.data());
    std::mt19937 rng(93);
    for (std::size_t pos = 0; pos < data.size();) {
      const std::size_t end = std::min(data.size(), pos + 65536);
      std::vector<Token> segment;
      while (pos < end) {
        const std::size_t n = std::min<std::size_t>(end - pos, 1 + rng() % 3000);
        if (stretches && n > 1) {
          segment.push_back({Kind::Literals, 0, static_cast<std::uint16_t>(n), static_cast<std::uint32_t>(pos)});
        } else {
          for (std::size_t i = 0; i < n; ++i) segment.push_back({Kind::Literal, 0, 1, data[pos + i]});
        }
        pos += n;
      }
      blocks.Add(segment);
    }
    blocks.Flush(false);
    return tavo::packer::BitWriter::JoinPieces(stream.out.FinishPieces());
  };
  const Bytes one = pack(false);
  const Bytes stretched = pack(true);
  EXPECT_GT(one.size(), tavo::packer::BitWriter::kPieceBytes);
  EXPECT_TRUE(one == stretched);
}

TEST(PackerRoundTrip, IncompressibleDataGrowsOnlyByTheTables) {
  const Bytes noise = RandomBytes(300000, 77);
  for (int level : {1, 4, 9}) {
    SCOPED_TRACE(level);
    const Bytes packed = Pack(noise, level);
    EXPECT_LT(packed.size(), noise.size() + noise.size() / 100);
    EXPECT_TRUE(Decode(packed, noise.size()) == noise);
  }
}

// The packer searches less and less often through data that offers no
// match; what comes after it must still be found: a repeat of the noise
// itself (a file stored twice), and text.
TEST(PackerRoundTrip, SkippingThroughNoiseStillFindsWhatFollows) {
  const Bytes noise = RandomBytes(200000, 78);
  const Bytes text = Texty(100000, 79);
  Bytes data = noise;
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), text.begin(), text.end());
  const std::size_t textAlone = Pack(text, 1).size();
  for (int level : {1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(level);
    const Bytes packed = Pack(data, level);
    // The second copy of the noise costs next to nothing, the text about
    // what it costs alone.
    EXPECT_LT(packed.size(), noise.size() + noise.size() / 50 + textAlone + textAlone / 10);
    EXPECT_TRUE(Decode(packed, data.size()) == data);
  }
}

// tavopack hands the image's pages back as the packer reports them done;
// here they are overwritten instead, so that a read of one changes the output.
// The pieces joined are the one-block output.
TEST(PackerRoundTrip, InputReportedDoneIsNeverReadAgain) {
  Bytes data = Texty(1500000, 80);
  const Bytes noise = RandomBytes(2300000, 81);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), data.begin(), data.begin() + 900000);  // a repeat from far back
  for (int level : {1, 3, 6, 9}) {
    SCOPED_TRACE(level);
    CompressOptions options;
    options.level = level;
    options.threads = 2;
    const Bytes whole = CompressImage(data.data(), data.size(), options);
    EXPECT_TRUE(Decode(whole, data.size()) == data);

    Bytes poisoned = data;
    std::size_t done = 0, calls = 0;
    options.inputDone = [&](std::size_t before) {
      ASSERT_LE(before, poisoned.size());
      for (std::size_t i = done; i < before; ++i) poisoned[i] ^= 0x5A;
      done = std::max(done, before);
      calls += 1;
    };
    const auto pieces =
        tavo::packer::CompressImagePieces(poisoned.data(), poisoned.size(), options);
    EXPECT_GT(calls, 0u);
    EXPECT_GT(done, data.size() / 2);
    EXPECT_GT(pieces.size(), 1u);
    Bytes joined;
    for (const auto& piece : pieces) {
      if (&piece != &pieces.back()) {
        EXPECT_EQ(0u, piece.size() % 4);
      }
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(joined == whole);

    // Handed over as they are made, the pieces are the same bytes, and the
    // writer fills its first block again instead of keeping it.
    CompressOptions streamed;
    streamed.level = level;
    streamed.threads = 2;
    Bytes sent;
    std::size_t sends = 0;
    streamed.storedOut = [&](std::span<const std::uint8_t> stored) {
      if (sends > 0) {
        EXPECT_EQ(0u, sent.size() % 4);
      }
      EXPECT_LE(stored.size(), std::size_t{2} << 20);
      sent.insert(sent.end(), stored.begin(), stored.end());
      sends += 1;
    };
    EXPECT_TRUE(tavo::packer::CompressImagePieces(data.data(), data.size(), streamed).empty());
    EXPECT_GT(sends, 1u);
    EXPECT_TRUE(sent == whole);
  }
}

TEST(PackerRoundTrip, HigherLevelsPackSmaller) {
  Bytes data = Texty(150000, 21);
  const Bytes few = RandomBytes(50000, 22, 5);
  data.insert(data.end(), few.begin(), few.end());
  const std::size_t fast = Pack(data, 1).size();
  const std::size_t normal = Pack(data, tavo::packer::kDefaultLevel).size();
  const std::size_t best = Pack(data, 9).size();
  EXPECT_LT(normal, fast);
  EXPECT_LT(best, normal);
}

// Mixed statistics: the packer should give each stretch its own tables.
TEST(PackerRoundTrip, BlocksFollowChangingStatistics) {
  std::vector<Bytes> parts;
  Bytes data;
  for (int i = 0; i < 6; ++i) {
    parts.push_back(i % 2 == 0 ? Texty(131072, 30 + i) : RandomBytes(131072, 40 + i, 16));
    data.insert(data.end(), parts.back().begin(), parts.back().end());
  }
  for (int level : {2, 9}) {
    SCOPED_TRACE(level);
    const Bytes packed = Pack(data, level);
    EXPECT_TRUE(Decode(packed, data.size()) == data);
    // One table for everything would spend about a bit more on each byte of
    // the 16-symbol stretches (some 48 KB) than packing each part on its own.
    std::size_t apart = 0;
    for (const Bytes& part : parts) apart += Pack(part, level).size();
    EXPECT_LT(packed.size(), apart + apart / 100);
  }
}

// The upper levels parse on threads; the thread count must not show in the
// output. The input spans several parse units on both sides of a
// multimedia range, with repeats reaching back across unit boundaries.
TEST(PackerRoundTrip, OutputIsTheSameForAnyThreadCount) {
  Bytes data = Texty(200000, 51);
  const Bytes few = RandomBytes(120000, 52, 7);
  data.insert(data.end(), few.begin(), few.end());
  const std::size_t audioBegin = data.size();
  const Bytes stereo = Pcm16(10000, 2, 53);
  data.insert(data.end(), stereo.begin(), stereo.end());
  const std::size_t audioEnd = data.size();
  const Bytes back(data.begin() + 150000, data.begin() + 300000);  // across a unit start
  data.insert(data.end(), back.begin(), back.end());
  const Bytes text = Texty(150000, 54);
  data.insert(data.end(), text.begin(), text.end());
  for (int level : {6, 9}) {
    SCOPED_TRACE(level);
    std::vector<Bytes> packed;
    for (unsigned threads : {1u, 2u, 3u}) {
      CompressOptions options;
      options.level = level;
      options.threads = threads;
      options.audio = {{audioBegin, audioEnd, 2}};
      std::size_t lastDone = 0;
      bool ordered = true;
      options.progress = [&](std::size_t done) {
        ordered &= done > lastDone;
        lastDone = done;
      };
      packed.push_back(CompressImage(data.data(), data.size(), options));
      EXPECT_TRUE(ordered) << threads << " threads: progress went back";
      EXPECT_EQ(data.size(), lastDone) << threads << " threads";
    }
    EXPECT_EQ(packed[0], packed[1]);
    EXPECT_EQ(packed[0], packed[2]);
    EXPECT_TRUE(Decode(packed[0], data.size()) == data);
    EXPECT_LT(packed[0].size(), data.size() / 3);
  }
}

TEST(PackerRoundTrip, OutputIsDeterministicAndCompresses) {
  const Bytes text = Texty(300000, 9);
  for (int level : {1, tavo::packer::kDefaultLevel, 9}) {
    const Bytes first = Pack(text, level);
    const Bytes second = Pack(text, level);
    EXPECT_EQ(first, second);
    EXPECT_LT(first.size(), text.size() / 4);
  }
}

TEST(PackerRoundTrip, MultimediaCodingShrinksAudio) {
  const Bytes stereo = Pcm16(60000, 2, 4);
  const Bytes lz = Pack(stereo, 6, false);
  const Bytes mm = Pack(stereo, 6, false, {{0, stereo.size(), 4}});
  EXPECT_LT(mm.size(), lz.size());
  EXPECT_TRUE(Decode(mm, stereo.size()) == stereo);
  // Found by trial, without a header.
  const Bytes found = Pack(stereo, 6);
  EXPECT_LE(found.size(), mm.size() + mm.size() / 50);
  EXPECT_TRUE(Decode(found, stereo.size()) == stereo);
}

struct WaveCase {
  const char* name;
  Bytes samples;
  int channels;
  int bits;
  std::vector<int> lanes;  // acceptable channel counts of the range
};

// WAV files among other entries of an image: each one's samples, exactly,
// become a multimedia range with channels that keep one lane per predictor.
TEST(AudioDetection, FindsTheSamplesOfEachWaveFormat) {
  const std::vector<WaveCase> cases = {
      {"8-bit mono", Pcm8(60000, 1, 1), 1, 8, {1}},
      {"8-bit stereo", Pcm8(40000, 2, 2), 2, 8, {2, 1}},
      {"8-bit four channels", Pcm8(20000, 4, 3), 4, 8, {4}},
      {"16-bit mono", Pcm16(40000, 1, 4), 1, 16, {2, 1}},
      {"16-bit stereo", Pcm16(30000, 2, 5), 2, 16, {4, 2}},
  };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wave = Wave(c.samples, c.channels, c.bits);
    const Bytes image = tavo::packer::BuildImage(
        {{"Setup.exe", Texty(30000, 1)}, {"sound.bin", wave}, {"readme.txt", Texty(20000, 2)}});
    const auto ranges = tavo::packer::FindAudioRanges(image.data(), image.size(), 6);
    ASSERT_EQ(1u, ranges.size());
    const std::size_t begin = EntryDataOffset(image, 1) + wave.size() - c.samples.size();
    EXPECT_EQ(begin, ranges[0].begin);
    EXPECT_EQ(begin + c.samples.size(), ranges[0].end);
    EXPECT_NE(c.lanes.end(), std::find(c.lanes.begin(), c.lanes.end(), ranges[0].channels))
        << ranges[0].channels << " channels";

    for (int level : {1, 4, 9}) {
      SCOPED_TRACE(level);
      const Bytes packed = Pack(image, level);
      EXPECT_TRUE(Decode(packed, image.size()) == image);
      EXPECT_LT(packed.size(), Pack(image, level, false).size());
    }
  }
}

TEST(AudioDetection, IgnoresWhatIsNotWorthIt) {
  // A WAV name and header around text, a header that claims 24-bit samples,
  // a truncated header, program-like and text entries.
  const Bytes text = Texty(50000, 3);
  Bytes deep = Wave(Pcm16(20000, 1, 6), 1, 16);
  deep[12 + 8 + 4 + 8 + 14] = 24;  // bits per sample of the fmt chunk
  const Bytes wave = Wave(Pcm16(20000, 1, 7), 1, 16);
  const Bytes image = tavo::packer::BuildImage({{"song.wav", Wave(text, 1, 16)},
                                                {"deep.wav", deep},
                                                {"cut.wav", Bytes(wave.begin(), wave.begin() + 30)},
                                                {"prog.dll", RandomBytes(100000, 4, 40)},
                                                {"notes.txt", text}});
  EXPECT_TRUE(tavo::packer::FindAudioRanges(image.data(), image.size(), 6).empty());
  const Bytes noText;
  EXPECT_TRUE(tavo::packer::FindAudioRanges(noText.data(), 0, 6).empty());
}

// Sound among data that is not: headerless samples of an entry are found by
// trial, while noise (what compressed files and random data look like), also
// after a stretch that looks like sound, is turned away.
TEST(AudioDetection, KeepsSoundAndTurnsAwayNoise) {
  const Bytes pcm = Pcm16(40000, 2, 11);
  Bytes soundThenNoise = Pcm16(2000, 1, 12);
  const Bytes noise = RandomBytes(200000, 13);
  soundThenNoise.insert(soundThenNoise.end(), noise.begin(), noise.begin() + 100000);
  struct Case {
    const char* name;
    std::vector<tavo::packer::ImageFile> entries;
    int soundEntry;  // whose data must be the one range, or -1 for none
    std::size_t skip;  // bytes of that entry before the samples
  };
  const std::vector<Case> cases = {
      {"wave among noise", {{"a.gz", noise}, {"b.wav", Wave(pcm, 2, 16)}, {"c.bin", noise}}, 1,
       Wave(pcm, 2, 16).size() - pcm.size()},
      {"raw samples among noise", {{"a.gz", noise}, {"b.raw", pcm}}, 1, 0},
      {"noise after a sound prefix", {{"a.bin", soundThenNoise}, {"b.gz", noise}}, -1, 0},
      // Long enough to be judged on slices at the fast levels.
      {"long wave of noise", {{"n.wav", Wave(noise, 2, 16)}}, -1, 0},
      {"long wave of text", {{"t.wav", Wave(Texty(200000, 14), 1, 16)}}, -1, 0},
      {"long wave of sound after text", {{"t.txt", Texty(50000, 15)}, {"s.wav", Wave(pcm, 2, 16)}}, 1,
       Wave(pcm, 2, 16).size() - pcm.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = tavo::packer::BuildImage(c.entries);
    for (int level : {1, 3, 6}) {
      SCOPED_TRACE(level);
      const auto ranges = tavo::packer::FindAudioRanges(image.data(), image.size(), level);
      if (c.soundEntry < 0) {
        EXPECT_TRUE(ranges.empty());
        continue;
      }
      ASSERT_EQ(1u, ranges.size());
      const std::size_t begin = EntryDataOffset(image, c.soundEntry) + c.skip;
      EXPECT_EQ(begin, ranges[0].begin);
      EXPECT_EQ(begin + pcm.size(), ranges[0].end);
      EXPECT_TRUE(ranges[0].channels == 4 || ranges[0].channels == 2) << ranges[0].channels;  // 16-bit stereo
    }
  }
}

// Entries are judged on several threads at once; the verdicts must not
// depend on how many.
TEST(AudioDetection, SameRangesOnAnyThreadCount) {
  const Bytes noise = RandomBytes(150000, 16);
  const Bytes image = tavo::packer::BuildImage({{"a.wav", Wave(Pcm16(40000, 2, 17), 2, 16)},
                                                {"b.gz", noise},
                                                {"c.raw", Pcm16(40000, 1, 18)},
                                                {"d.wav", Wave(Pcm8(20000, 1, 19), 1, 8)},
                                                {"e.txt", Texty(70000, 20)},
                                                {"f.wav", Wave(noise, 2, 16)}});
  for (int level : {1, 6}) {
    SCOPED_TRACE(level);
    const auto one = tavo::packer::FindAudioRanges(image.data(), image.size(), level, 1);
    EXPECT_EQ(3u, one.size());
    for (unsigned threads : {2u, 3u, 8u}) {
      const auto many = tavo::packer::FindAudioRanges(image.data(), image.size(), level, threads);
      ASSERT_EQ(one.size(), many.size()) << threads << " threads";
      for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].begin, many[i].begin);
        EXPECT_EQ(one[i].end, many[i].end);
        EXPECT_EQ(one[i].channels, many[i].channels);
      }
    }
  }
}

TEST(AudioDetection, EstimateFollowsTheChannelLayout) {
  const Bytes stereo = Pcm16(30000, 2, 8);
  const auto four = tavo::packer::EstimateAudioBits(stereo.data(), stereo.size(), 4);
  const auto one = tavo::packer::EstimateAudioBits(stereo.data(), stereo.size(), 1);
  EXPECT_LT(four, one);
  EXPECT_LT(four, 6 * stereo.size());
}

TEST(PackerRoundTrip, BadAudioRangesAreRefused) {
  const Bytes data(100, 1);
  const std::vector<std::vector<AudioRange>> bad = {
      {{0, 101, 1}}, {{10, 5, 1}}, {{0, 10, 0}}, {{0, 10, 5}}, {{0, 50, 1}, {40, 60, 1}}};
  for (const auto& ranges : bad) {
    CompressOptions options;
    options.audio = ranges;
    EXPECT_THROW(CompressImage(data.data(), data.size(), options), std::invalid_argument);
  }
}

TEST(ImageBuilder, DefaultAndExplicitOrder) {
  using tavo::packer::ContentClass;
  using tavo::packer::OrderEntryNames;
  constexpr ContentClass kText = ContentClass::Text, kProgram = ContentClass::Program,
                         kOther = ContentClass::Other, kAudio = ContentClass::Audio;
  const std::vector<std::string> names = {"b.txt", "setup.exe", "a\\z.dll", "SETUP.CFG", "Setup.exe.bak"};
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<ContentClass> classes;  // empty: names only
    std::vector<std::string> first;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"setup files first, then by extension", names, {}, {},
       {"SETUP.CFG", "setup.exe", "Setup.exe.bak", "a\\z.dll", "b.txt"}},
      {"explicit names before the setup files", names, {}, {"b.txt", "a\\z.dll"},
       {"b.txt", "a\\z.dll", "SETUP.CFG", "setup.exe", "Setup.exe.bak"}},
      {"an explicit setup file stays where it is put", names, {}, {"setup.exe"},
       {"setup.exe", "SETUP.CFG", "Setup.exe.bak", "a\\z.dll", "b.txt"}},
      {"extensions lower-cased, then names; no extension first",
       {"z.TXT", "b\\y.dll", "a.txt", "x.DLL", "LICENSE", "c\\.hidden", "d.e\\f"}, {}, {},
       {"LICENSE", "c\\.hidden", "d.e\\f", "b\\y.dll", "x.DLL", "a.txt", "z.TXT"}},
      {"classes before extensions",
       {"Setup.exe", "snd.wav", "app.exe", "COPYING", "blob.bin", "readme.txt", "lib.dll", "Setup.cfg"},
       {kProgram, kAudio, kProgram, kText, kOther, kText, kProgram, kText}, {},
       {"Setup.cfg", "Setup.exe", "COPYING", "readme.txt", "lib.dll", "app.exe", "blob.bin", "snd.wav"}},
      {"the same kind keeps folders apart by name",
       {"x86\\b.dll", "x64\\a.dll", "x86\\a.dll", "x64\\b.dll"}, {}, {},
       {"x64\\a.dll", "x64\\b.dll", "x86\\a.dll", "x86\\b.dll"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, OrderEntryNames(c.names, c.first, c.classes)) << c.what;
  }
  EXPECT_THROW(OrderEntryNames(names, {"missing"}), tavo::packer::PackError);
}

// Each file follows the files in reach that hold most of its samples.
TEST(ImageBuilder, SimilarityChainFollowsSharedContent) {
  using Samples = std::vector<std::vector<std::uint64_t>>;
  struct Case {
    const char* what;
    Samples samples;
    std::vector<std::uint64_t> sizes;
    std::uint64_t reach;
    std::vector<std::size_t> expected;
  };
  // b shares half with a, c three eighths with a, d a third with b.
  const Samples abcd = {{1, 2, 3, 4}, {1, 5}, {2, 3, 4, 9, 10, 11, 12, 13}, {5, 30, 31}};
  const Case cases[] = {
      {"largest share first, then the one a reaches", abcd, {10, 10, 10, 10}, 100, {0, 1, 2, 3}},
      {"a file out of reach no longer counts", abcd, {10, 10, 10, 10}, 10, {0, 1, 3, 2}},
      {"nothing shared: name order", {{1}, {2}, {3}, {}}, {5, 5, 5, 5}, 100, {0, 1, 2, 3}},
      {"equal shares: name order", {{1, 2}, {3, 4}, {1, 7}, {2, 8}}, {5, 5, 5, 5}, 100, {0, 2, 3, 1}},
      {"one kind of two families",
       {{1, 2, 3}, {50, 51, 52}, {1, 2, 3, 4}, {50, 51, 53}, {2, 3, 4}}, {9, 9, 9, 9, 9}, 100,
       {0, 2, 4, 1, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, tavo::packer::SimilarityChain(c.samples, c.sizes, c.reach)) << c.what;
}

// The chain keeps each file's count of samples in reach up to date as files
// come into reach and leave it; a plain recount at every step must give the
// same chain, on many files with overlapping samples and tight reaches.
TEST(ImageBuilder, SimilarityChainMatchesAPlainRecount) {
  using Samples = std::vector<std::vector<std::uint64_t>>;
  auto recount = [](const Samples& samples, const std::vector<std::uint64_t>& sizes,
                    std::uint64_t reach) {
    const std::size_t n = samples.size();
    std::vector<std::size_t> chain;
    std::vector<bool> placed(n, false);
    std::size_t oldest = 0;
    while (chain.size() < n) {
      std::uint64_t reachBytes = 0;
      std::multiset<std::uint64_t> inReach;
      for (std::size_t k = oldest; k < chain.size(); ++k) {
        inReach.insert(samples[chain[k]].begin(), samples[chain[k]].end());
        reachBytes += sizes[chain[k]];
      }
      std::size_t best = n;
      std::uint64_t bestShare = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (placed[i]) continue;
        if (best == n) best = i;
        std::uint64_t hits = 0;
        for (const std::uint64_t s : samples[i]) hits += inReach.count(s) != 0;
        if (samples[i].empty()) continue;
        const std::uint64_t share = (hits << 20) / samples[i].size();
        if (share > bestShare) bestShare = share, best = i;
      }
      placed[best] = true;
      chain.push_back(best);
      reachBytes += sizes[best];
      while (oldest + 1 < chain.size() && reachBytes - sizes[chain[oldest]] >= reach)
        reachBytes -= sizes[chain[oldest++]];
    }
    return chain;
  };
  std::mt19937 random(90);
  for (int round = 0; round < 40; ++round) {
    const std::size_t files = 1 + random() % 30;
    Samples samples(files);
    std::vector<std::uint64_t> sizes(files);
    for (std::size_t i = 0; i < files; ++i) {
      std::set<std::uint64_t> own;
      for (std::size_t k = random() % 12; k > 0; --k) own.insert(random() % 40);
      samples[i].assign(own.begin(), own.end());
      sizes[i] = 1 + random() % 20;
    }
    const std::uint64_t reach = 1 + random() % 80;
    EXPECT_EQ(recount(samples, sizes, reach), tavo::packer::SimilarityChain(samples, sizes, reach))
        << "round " << round;
  }
}

TEST(ImageBuilder, ContentSamplesFindSharedStringsWhereverTheyLie) {
  using tavo::packer::ContentSamples;
  const Bytes a = RandomBytes(200000, 61);
  Bytes shifted = RandomBytes(777, 62);  // a behind other bytes
  shifted.insert(shifted.end(), a.begin(), a.end());
  const Bytes other = RandomBytes(200000, 63);
  const auto sa = ContentSamples(a.data(), a.size());
  const auto ss = ContentSamples(shifted.data(), shifted.size());
  const auto so = ContentSamples(other.data(), other.size());
  // About one position in 128, sorted and each once.
  EXPECT_GT(sa.size(), 200000u / 256);
  EXPECT_LT(sa.size(), 200000u / 64);
  EXPECT_TRUE(std::is_sorted(sa.begin(), sa.end()));
  EXPECT_EQ(sa.end(), std::adjacent_find(sa.begin(), sa.end()));
  auto shared = [](const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y) {
    std::vector<std::uint64_t> both;
    std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(both));
    return both.size();
  };
  EXPECT_EQ(sa.size(), shared(sa, ss));
  EXPECT_EQ(0u, shared(sa, so));
  EXPECT_TRUE(ContentSamples(a.data(), 15).empty());  // shorter than a sampled string
  // A long run of one repeated string is one sample at most, whatever it is.
  for (const std::uint8_t fill : {0, 0x20, 0xFF}) {
    const Bytes run(300000, fill);
    EXPECT_LE(ContentSamples(run.data(), run.size()).size(), 1u) << int{fill};
  }
}

TEST(ImageBuilder, ClassifiesContentFromTheFirstBytes) {
  using tavo::packer::ContentClass;
  struct Case {
    std::string head;
    ContentClass expected;
  };
  const Case cases[] = {
      {"MZ\x90\0\3", ContentClass::Program},
      {std::string("\x7f" "ELF\2\1\1\0", 8), ContentClass::Program},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), ContentClass::Audio},
      {std::string("RIFF\x24\0\0\0AVI ", 12), ContentClass::Other},
      {"Copyright (C) 2024\r\n\tAll rights reserved.\f\n", ContentClass::Text},
      {"caf\xc3\xa9 na\xefve", ContentClass::Text},
      {std::string("text with a zero\0byte", 21), ContentClass::Other},
      {"\x01\x02\x03\x04 four control bytes in 24", ContentClass::Other},
      {"", ContentClass::Text},
  };
  for (const Case& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(c.expected, tavo::packer::ClassifyContent(bytes, c.head.size())) << c.head;
  }
}

TEST(ImageBuilder, BuiltImagePassesEveryCheckAndWalksInOrder) {
  const std::vector<tavo::packer::ImageFile> files = {
      {"Setup.cfg", {'x'}}, {"Setup.exe", Bytes(70000, 7)}, {"empty", {}}, {"a\\b\\c.txt", Texty(999, 1)}};
  const Bytes image = tavo::packer::BuildImage(files);
  tavo::ImageHeader header;
  ASSERT_EQ(tavo::ImageFault::None,
            tavo::CheckImageHeader(image.data(), static_cast<std::uint32_t>(image.size()), header));
  EXPECT_EQ(image.size(), header.dataEnd);
  tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), static_cast<std::uint32_t>(image.size()), header);
  for (const auto& file : files) {
    tavo::ImageEntry entry;
    bool atEnd = true;
    ASSERT_EQ(tavo::ImageFault::None, tavo::NextEntry(walk, entry, atEnd));
    ASSERT_FALSE(atEnd);
    EXPECT_EQ(file.name, entry.name);
    EXPECT_EQ(tavo::ImageFault::None, tavo::CheckEntry(walk, entry, 40));
    EXPECT_TRUE(std::equal(file.data.begin(), file.data.end(), image.begin() + entry.dataOffset));
  }
  tavo::ImageEntry entry;
  bool atEnd = false;
  EXPECT_EQ(tavo::ImageFault::None, tavo::NextEntry(walk, entry, atEnd));
  EXPECT_TRUE(atEnd);
}

// What Windows could not write below the work folder, in the folder's
// names, each with the reason the packer gives. The device names below the
// plain CON .. LPT9 are those the packer once let through and the installer
// then refused.
TEST(ImageBuilder, RefusesNamesThatCannotBeWrittenSafely) {
  struct Case {
    std::string name;
    const char* problem;  // a part of the reason; nullptr: packed
  };
  const char* kDevice = "device name";
  const char* kCharacter = "character Windows does not allow";
  const char* kDotOrSpace = "ends with a dot or a space";
  const char* kNotPlain = "not a plain relative name";
  const Case cases[] = {
      {"", kNotPlain},           {"\\abs", kNotPlain},           {"a\\\\b", kNotPlain},
      {"a\\..\\b", "folder above"}, {"..", "folder above"},        {"trail.", kDotOrSpace},
      {"sp ", kDotOrSpace},      {"C:x", kCharacter},            {"a/b", kCharacter},
      {"what?", kCharacter},     {"tab\tx", kCharacter},         {"con", kDevice},
      {"Nul.txt", kDevice},      {"x\\COM1", kDevice},           {"CONIN$", kDevice},
      {"sub\\conout$.log", kDevice}, {"COM0", kDevice},          {"lpt0.dat", kDevice},
      {"con .txt", kDevice},     {"x\\Aux  .tar.gz", kDevice},
      {"..a\\con2\\Größe.txt", nullptr}, {"console.txt", nullptr}, {"com10", nullptr},
      {"a\\CO N", nullptr},      {".con", nullptr},              {"LPT12", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string problem = tavo::packer::WindowsNameProblem(c.name);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "");
      EXPECT_NO_THROW(tavo::packer::BuildImage({{c.name, {1}}}));
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }

  // What the installer refuses in the stored bytes, which may differ from
  // the name's UTF-8: the superscript digits of Windows-1252 make devices.
  const std::vector<std::pair<std::string, const char*>> refused = {
      {"", kNotPlain},        {"\\abs", kNotPlain},        {"C:x", kNotPlain},
      {"a\\..\\b", "folder above"}, {"a\\\\b", kNotPlain}, {"a/b", kNotPlain},
      {"con", kDevice},       {"CONOUT$", kDevice},        {"COM\xB9.txt", kDevice},
      {"lpt\xB2", kDevice},   {"trail.", kDotOrSpace},     {std::string(260, 'n'), "longer than"}};
  for (const auto& [name, reason] : refused) {
    SCOPED_TRACE(name);
    try {
      tavo::packer::BuildImage({{name, {1}}});
      ADD_FAILURE() << "not refused";
    } catch (const tavo::packer::PackError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
  EXPECT_NO_THROW(tavo::packer::BuildImage({{std::string(259, 'n'), {1}}, {"..a", {}}, {"con2", {}}}));
}

TEST(ImageBuilder, CollectFolderReadsNestedFilesWithBackslashNames) {
  tavo_test::TempFolder folder;
  std::filesystem::create_directories(folder.path() / "sub" / "deep");
  tavo_test::WriteFileBytes(folder.path() / "sub" / "deep" / "x.bin", {1, 2, 3});
  tavo_test::WriteFileBytes(folder.path() / "Setup.exe", {9});
  std::filesystem::create_directories(folder.path() / "empty folder");
  const auto files = tavo::packer::CollectFolder(folder.path());
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ("Setup.exe", files[0].name);
  EXPECT_EQ("sub\\deep\\x.bin", files[1].name);
  EXPECT_EQ((Bytes{1, 2, 3}), files[1].data);

  tavo_test::WriteFileBytes(folder.path() / "bad\\name", {1});
  EXPECT_THROW(tavo::packer::CollectFolder(folder.path()), tavo::packer::PackError);
}

// The files of a kind are read and sampled on several threads; the order
// they end up in must not depend on how many. Three versions each of two
// unrelated files of one kind, whose names interleave them.
TEST(ImageBuilder, ContentOrderIsTheSameOnAnyThreadCount) {
  tavo_test::TempFolder folder;
  const Bytes a = RandomBytes(60000, 31), b = RandomBytes(60000, 32);
  for (int v = 0; v < 3; ++v) {
    Bytes va = a, vb = b;
    va[1000 * v] ^= 1;
    vb[1000 * v] ^= 1;
    tavo_test::WriteFileBytes(folder.path() / ("f" + std::to_string(2 * v) + ".dat"), va);
    tavo_test::WriteFileBytes(folder.path() / ("f" + std::to_string(2 * v + 1) + ".dat"), vb);
  }
  auto orderOn = [&](unsigned threads) {
    tavo::packer::FolderOptions options;
    options.threads = threads;
    std::vector<std::string> names;
    for (const auto& file : tavo::packer::ListFolder(folder.path(), options).files) names.push_back(file.name);
    return names;
  };
  const std::vector<std::string> one = orderOn(1);
  // The versions of one file come together, not in name order.
  ASSERT_EQ(6u, one.size());
  EXPECT_EQ(one[0][1] % 2, one[1][1] % 2);
  EXPECT_EQ(one[1][1] % 2, one[2][1] % 2);
  for (unsigned threads : {2u, 4u}) EXPECT_EQ(one, orderOn(threads)) << threads << " threads";
}

// The image's size is known from the listing alone, so a folder too big for
// the format is refused before its files are read and packed. Sparse files
// make the big folders cheap.
TEST(ImageBuilder, ListingTellsTheImageSizeAndRefuses2GiBBeforeReading) {
  tavo_test::TempFolder folder;
  tavo_test::WriteFileBytes(folder.path() / "Setup.exe", Bytes(700, 7));
  std::filesystem::create_directories(folder.path() / "sub");
  tavo_test::WriteFileBytes(folder.path() / "sub" / "a.txt", Texty(999, 1));
  const tavo::packer::FolderListing small = tavo::packer::ListFolder(folder.path());
  EXPECT_EQ(tavo::packer::BuildImageFromFolder(small).size(), small.imageBytes);

  // Header and terminator, then per entry its fixed part and its name with
  // the 0 after it, then the data.
  const std::uint64_t table = tavo::kImageHeaderSize + 4 + 3 * tavo::kEntryFixedSize +
                              sizeof "Setup.exe" + sizeof "sub\\a.txt" + sizeof "big.bin";
  tavo_test::WriteFileBytes(folder.path() / "big.bin", {});
  std::filesystem::resize_file(folder.path() / "big.bin", 0x7FFFFFFFu - table - 700 - 999);
  EXPECT_EQ(0x7FFFFFFFu, tavo::packer::ListFolder(folder.path()).imageBytes);

  tavo_test::WriteFileBytes(folder.path() / "sub" / "a.txt", Texty(1000, 1));
  try {
    tavo::packer::ListFolder(folder.path());
    ADD_FAILURE() << "an image of 2 GiB was listed";
  } catch (const tavo::packer::PackError& error) {
    EXPECT_NE(std::string(error.what()).find("2147483648 bytes"), std::string::npos) << error.what();
  }
}

}  // namespace
