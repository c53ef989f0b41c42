// The decoder's fast routes against their straightforward counterparts:
// the lookup route against the limit ladder for every peek; the chunks with
// word copies against the careful steps at a block's end, by decoding into
// blocks of many sizes (golden payloads, packer output, random or damaged
// streams); writer-made streams at the copies' edges and in audio lanes
// against a byte-wise model; and the same decoding fed piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "progress_log.h"
#include "packer/compress.h"
#include "progress/progress_meter.h"
#include "tests/stream_writer.h"
#include "tests/test_support.h"
#include "unpack/stream_tables.h"
#include "unpack/symbol_decode.h"
#include "unpack/unpack_payload.h"
#include "unpack/unpack_state.h"

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using stream_test::RandomLengths;
using stream_test::StreamWriter;

// ---- lookup route vs ladder ----

Bytes UncheckedLengths(int n, int maxLength, int usedPercent, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes lengths(static_cast<std::size_t>(n), 0);
  for (auto& len : lengths) {
    if (static_cast<int>(rng() % 100) < usedPercent)
      len = static_cast<std::uint8_t>(1 + rng() % static_cast<std::uint32_t>(maxLength));
  }
  return lengths;
}

void ExpectLookupMatchesLadder(const DecodeTable& table, const std::string& what) {
  int mismatches = 0;
  for (std::uint32_t peek = 0; peek <= 0xFFFF && mismatches < 5; ++peek) {
    const PeekDecode ladder = DecodePeekLadder(table, peek);
    const PeekDecode lookup = DecodePeekLookup(table, peek);
    if (ladder.symbol != lookup.symbol || ladder.length != lookup.length) {
      ++mismatches;
      ADD_FAILURE() << what << ": peek " << peek << " ladder " << ladder.symbol << "/"
                    << ladder.length << " lookup " << lookup.symbol << "/" << lookup.length;
    }
  }
}

TEST(LookupDecode, SameSymbolAndLengthAsTheLadderForEveryPeek) {
  struct Case {
    const char* name;
    Bytes lengths;
  };
  std::vector<Case> cases = {
      {"one symbol of length 1", {0, 0, 1}},
      {"two of length 1", {1, 1}},
      {"small code 2 1 3 3", {2, 1, 3, 3}},
      {"only symbol 2 (positions past the size)", {0, 0, 1}},
      {"nothing used", Bytes(30, 0)},
      {"all 15 bits", Bytes(19, 15)},
      {"over-full: all of length 2", Bytes(28, 2)},
      {"over-full: every length 11", Bytes(298, 11)},
      {"incomplete: one each of 1..15", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (int maxLength : {4, 9, 10, 11, 12, 15}) {
    for (int n : {19, 28, 48, 257, 298}) {
      if ((1 << maxLength) < n) continue;
      cases.push_back({"complete", RandomLengths(n, maxLength, static_cast<std::uint32_t>(n * 31 + maxLength))});
    }
  }
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const int n = std::vector<int>{19, 28, 48, 257, 298}[seed % 5];
    cases.push_back({"unchecked", UncheckedLengths(n, 1 + static_cast<int>(seed % 15),
                                                   static_cast<int>(5 + seed * 7 % 95), seed)});
  }
  for (const auto& c : cases) {
    DecodeTable table;
    BuildDecodeTable(c.lengths.data(), table, static_cast<int>(c.lengths.size()));
    ExpectLookupMatchesLadder(table, std::string(c.name) + " n=" + std::to_string(c.lengths.size()));
  }
}

TEST(LookupDecode, StaleEntriesPastTheUsedSymbolsDecodeAsTheLadderReadsThem) {
  // A rebuild with fewer used symbols leaves the earlier build's entries in
  // place; peeks that land there must give those entries.
  DecodeTable table;
  const Bytes full = RandomLengths(298, 12, 5);
  BuildDecodeTable(full.data(), table, 298);
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    const Bytes sparse = UncheckedLengths(298, 9, 3 + static_cast<int>(seed), seed + 100);
    BuildDecodeTable(sparse.data(), table, 298);
    ExpectLookupMatchesLadder(table, "sparse rebuild " + std::to_string(seed));
  }
}

TEST(LookupDecode, TablesWithExtraBitsCountThemInEveryEntry) {
  struct Case {
    int n;
    const std::uint8_t* extra;
  };
  for (const Case c : {Case{kMainSize, kMainExtraBits.bits}, Case{kDistanceSize, kDistanceExtra},
                       Case{kLengthSize, kLengthExtra}}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      const Bytes lengths = seed % 3 == 0 ? UncheckedLengths(c.n, 1 + static_cast<int>(seed % 15),
                                                             static_cast<int>(20 + seed * 7), seed)
                                          : RandomLengths(c.n, 9 + static_cast<int>(seed % 7), seed);
      DecodeTable table;
      table.extraBits = c.extra;
      BuildDecodeTable(lengths.data(), table, c.n);
      int mismatches = 0;
      for (std::uint32_t peek = 0; peek <= 0xFFFF && mismatches < 5; ++peek) {
        const PeekDecode ladder = DecodePeekLadder(table, peek);
        const std::uint32_t expected =
            ladder.symbol << kLookupLengthBits | (static_cast<std::uint32_t>(ladder.length) + c.extra[ladder.symbol]);
        if (DecodePeekEntry(table, peek) != expected) {
          ++mismatches;
          ADD_FAILURE() << "n=" << c.n << " seed " << seed << " peek " << peek;
        }
      }
    }
  }
}

// ---- the decoder across block sizes ----

using PieceLog = tavo_test::ProgressLog;

struct Decoded {
  int result = -1;
  Bytes out;
  std::vector<std::uint32_t> pieces;
  bool guardsIntact = false;
  std::uint32_t Total() const { return std::accumulate(pieces.begin(), pieces.end(), 0u); }
};

constexpr std::size_t kGuard = 300;

// Decodes into a block of outSize bytes, pre-filled with `fill`, that sits
// between guard bytes, so that a write outside the block shows.
Decoded Decode(const Bytes& stored, std::size_t outSize, std::uint8_t fill) {
  Bytes backing(outSize + 2 * kGuard, fill);
  std::uint8_t* const out = backing.data() + kGuard;
  Decoded run;
  PieceLog log;
  run.result = UnpackPayload(stored.data(), stored.data() + stored.size(), out, out + outSize,
                             tavo_test::LoggedReport());
  run.pieces = log.Pieces();
  run.out.assign(out, out + outSize);
  run.guardsIntact = std::all_of(backing.begin(), backing.begin() + kGuard,
                                 [&](std::uint8_t b) { return b == fill; }) &&
                     std::all_of(backing.end() - kGuard, backing.end(),
                                 [&](std::uint8_t b) { return b == fill; });
  return run;
}

// A stream decodes to the same bytes in blocks of every size, up to where
// the smaller block ends. A block's last bytes are decoded a step at a time
// with checked copies and the others in chunks with word copies, so blocks
// a little shorter hold the two ways to each other, wherever they end.
// Each block stays within its bounds and tells of no more than it holds.
::testing::AssertionResult SameAcrossBlockSizes(const Bytes& stored, std::size_t outSize) {
  const Decoded whole = Decode(stored, outSize, 0x5C);
  std::vector<std::size_t> sizes = {outSize / 2};
  for (std::size_t less : {1, 2, 9, 150, 267, 268, 269, 4000})
    if (less < outSize) sizes.push_back(outSize - less);
  sizes.push_back(outSize);
  for (std::size_t size : sizes) {
    const Decoded part = size == outSize ? whole : Decode(stored, size, 0xA3);
    if (part.result != kUnpackDecoded && part.result != kUnpackDamaged)
      return ::testing::AssertionFailure() << "result " << part.result << " at size " << size;
    if (!part.guardsIntact || part.Total() > size)
      return ::testing::AssertionFailure() << "outside the block at size " << size;
    const std::size_t common = std::min(part.Total(), whole.Total());
    for (std::size_t i = 0; i < common; ++i) {
      if (part.out[i] != whole.out[i])
        return ::testing::AssertionFailure() << "first differing byte at " << i << " of " << size;
    }
  }
  return ::testing::AssertionSuccess();
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

TEST(BlockSizes, GoldenPayloads) {
  int seen = 0;
  for (const auto& item : std::filesystem::directory_iterator(TAVO_GOLDEN_DIR)) {
    if (item.path().extension() != ".payload") continue;
    const Bytes payload = tavo_test::ReadFileBytes(item.path());
    ASSERT_GE(payload.size(), 8u);
    const Bytes stored(payload.begin() + 8, payload.end());
    const std::uint32_t size = Le32(payload.data() + 4);
    EXPECT_TRUE(SameAcrossBlockSizes(stored, size)) << item.path().filename();
    EXPECT_TRUE(SameAcrossBlockSizes(stored, size + 1000)) << item.path().filename() << " longer";
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// Output of a few kinds: text-like, repetitive binary with short and long
// distances, and 16-bit two-channel samples for the multimedia blocks.
Bytes MixedSample(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data;
  data.reserve(size);
  const std::string words[] = {"install ", "program ", "files ", "setup ", "the ", "and ",
                               "license\n", "version "};
  while (data.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 200; ++i) {
          const auto& w = words[rng() % 8];
          data.insert(data.end(), w.begin(), w.end());
        }
        break;
      case 1: {
        // Copies from far back, up to beyond the window size.
        const std::size_t len = 64 + rng() % 2000;
        if (data.size() > len) {
          const std::size_t from = rng() % (data.size() - len);
          for (std::size_t i = 0; i < len; ++i) data.push_back(data[from + i]);
        }
        break;
      }
      case 2: {
        double phase = rng() % 100;
        for (int i = 0; i < 3000; ++i) {
          const auto sample = static_cast<std::int16_t>(8000 * std::sin(phase += 0.03) + rng() % 64);
          data.push_back(static_cast<std::uint8_t>(sample));
          data.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
        break;
      }
      default:
        for (int i = 0; i < 500; ++i) data.push_back(static_cast<std::uint8_t>(rng() % (1 + rng() % 255)));
        break;
    }
  }
  data.resize(size);
  return data;
}

TEST(BlockSizes, PackerOutputAtEveryLevel) {
  const Bytes sample = MixedSample(1500000, 7);
  for (int level : {1, 6}) {
    packer::CompressOptions options;
    options.level = level;
    const Bytes stored = packer::CompressImage(sample.data(), sample.size(), options);
    const Decoded run = Decode(stored, sample.size(), 0);
    EXPECT_EQ(run.result, kUnpackDecoded);
    EXPECT_TRUE(run.out == sample) << "level " << level;
    EXPECT_TRUE(SameAcrossBlockSizes(stored, sample.size())) << "level " << level;
  }
}

TEST(BlockSizes, DamagedPackerOutput) {
  const Bytes sample = MixedSample(300000, 11);
  const Bytes stored = packer::CompressImage(sample.data(), sample.size());
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    Bytes damaged = stored;
    switch (i % 3) {
      case 0:  // flipped bits
        for (int k = 0; k < 1 + i % 5; ++k) damaged[rng() % damaged.size()] ^= 1u << (rng() % 8);
        break;
      case 1:  // cut short
        damaged.resize(rng() % damaged.size());
        break;
      default:  // a run overwritten with noise
        for (std::size_t k = rng() % damaged.size(), e = k + rng() % 64; k < e && k < damaged.size(); ++k)
          damaged[k] = static_cast<std::uint8_t>(rng());
        break;
    }
    ASSERT_TRUE(SameAcrossBlockSizes(damaged, sample.size())) << "case " << i;
  }
}

TEST(BlockSizes, RandomStoredBytes) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 1000; ++i) {
    Bytes stored(rng() % (i % 10 == 0 ? 40000 : 3000));
    for (auto& b : stored) b = static_cast<std::uint8_t>(rng());
    const std::size_t outSize = rng() % (i % 7 == 0 ? 1500000 : 60000);
    ASSERT_TRUE(SameAcrossBlockSizes(stored, outSize)) << "case " << i << " stored " << stored.size();
  }
}

// ---- stored bytes handed over piece by piece ----

// Hands the stored bytes over in pieces of the given sizes, in turn.
struct PieceFeed {
  const Bytes* stored;
  std::vector<std::size_t> sizes;
  std::size_t done = 0;
  std::size_t turn = 0;

  static std::size_t Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto& f = *static_cast<PieceFeed*>(context);
    const std::size_t piece = f.sizes[f.turn++ % f.sizes.size()];
    const std::size_t n = std::min({capacity, piece, f.stored->size() - f.done});
    std::copy_n(f.stored->begin() + static_cast<std::ptrdiff_t>(f.done), n, buffer);
    f.done += n;
    return n;
  }
};

::testing::AssertionResult FedSameAsWhole(const Bytes& stored, std::size_t outSize,
                                          const std::vector<std::size_t>& sizes) {
  const Decoded whole = Decode(stored, outSize, 0x5C);
  Decoded fed;
  fed.out.assign(outSize, 0x5C);
  {
    PieceLog log;
    PieceFeed feed{&stored, sizes};
    fed.result = UnpackPayloadFrom(PieceFeed::Read, &feed, fed.out.data(), fed.out.data() + outSize,
                                   tavo_test::LoggedReport());
    fed.pieces = log.Pieces();
  }
  if (fed.result != whole.result) return ::testing::AssertionFailure() << "results differ";
  if (fed.pieces != whole.pieces) return ::testing::AssertionFailure() << "progress pieces differ";
  if (fed.out != whole.out) return ::testing::AssertionFailure() << "output differs";
  return ::testing::AssertionSuccess();
}

TEST(FedDecoder, PiecesOfAnySizeDecodeAsTheWholeRange) {
  // Pieces that split words (1, 3, 5 bytes), whole words, pieces larger than
  // the staging buffer, and a mix; a source may also come up short at once.
  const std::vector<std::vector<std::size_t>> patterns = {
      {1}, {3}, {4}, {5, 2, 7}, {4097}, {1000000}, {65536 + 3, 1}, {0}};
  const Bytes sample = MixedSample(400000, 21);
  const Bytes stored = packer::CompressImage(sample.data(), sample.size());
  std::vector<std::pair<Bytes, std::size_t>> streams;
  streams.push_back({stored, sample.size()});
  // Cut at every remainder mod 4, so the short last word comes piecewise too.
  for (std::size_t cut : {stored.size() - 1, stored.size() - 2, stored.size() - 3,
                          stored.size() / 2 + 1, std::size_t{65536 + 2}, std::size_t{7}, std::size_t{0}})
    streams.push_back({Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(cut)), sample.size()});
  std::mt19937 rng(8);
  for (std::size_t n : {1u, 2u, 3u, 5u, 131071u, 131073u}) {
    Bytes noise(n);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    streams.push_back({noise, 200000});
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      if (patterns[p] == std::vector<std::size_t>{0}) {
        // A source with nothing: the same as an empty range.
        EXPECT_TRUE(FedSameAsWhole(Bytes(), 5000, patterns[p]));
        continue;
      }
      ASSERT_TRUE(FedSameAsWhole(streams[i].first, streams[i].second, patterns[p]))
          << "stream " << i << " (" << streams[i].first.size() << " bytes), pattern " << p;
    }
  }
}

// ---- writer-made streams against a byte-wise model ----

// A stream from the test-side writer and the bytes it must decode to,
// worked out a byte at a time: a match copies from the output so far, and
// zeros from before its start (a distance of 0 reaches as far back as the
// largest one); an audio byte comes from the predictor's plain step.
struct Modelled {
  StreamWriter w;
  Bytes out;
  std::uint32_t lastDistance = 0;
  int lastLength = 0;
  ChannelPredictor predictors[4];
  std::int32_t lastAudioDelta = 0;

  void Literal(std::uint8_t b) {
    w.Literal(b);
    out.push_back(b);
  }
  void Long(int length, std::uint32_t distance) {
    w.LongMatch(length, distance);
    Copy(length, distance);
  }
  void Short(std::uint32_t distance) {
    w.ShortMatch(distance);
    Copy(2, distance);
  }
  void RepeatLast() {
    w.RepeatLast();
    Copy(lastLength, lastDistance);
  }
  void Audio(int residual) {
    const int channel = w.CurrentChannel();
    w.AudioSymbol(residual);
    out.push_back(DecodeAudioByte(predictors[channel], lastAudioDelta, residual));
  }
  void Copy(int length, std::uint32_t distance) {
    lastDistance = distance;
    lastLength = length;
    const std::size_t back = distance == 0 ? kWindowSize : distance;
    for (int i = 0; i < length; ++i) {
      const std::size_t p = out.size();
      out.push_back(p >= back ? out[p - back] : 0);
    }
  }
  // Into a block `more` bytes longer than the stream's output as well,
  // where decoding goes on over the stream's last bits and may end in a
  // match past the block's end.
  ::testing::AssertionResult Decodes(std::size_t more = 0) const {
    const Bytes stored = w.Stored();
    const Decoded run = Decode(stored, out.size() + more, 0);
    if (run.result != kUnpackDecoded && (more == 0 || run.result != kUnpackDamaged))
      return ::testing::AssertionFailure() << "result " << run.result;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (run.out[i] != out[i])
        return ::testing::AssertionFailure() << "first wrong byte at " << i << " of " << out.size();
    }
    return SameAcrossBlockSizes(stored, out.size() + more);
  }
};

// Streams that take the copy paths at their edges: every distance up to 40
// with lengths around the word sizes, sources before the image's start
// right after a copy that wrote on past its end, sources nearly the
// farthest distance back, and matches of every kind at random.
TEST(WriterStreams, AtTheCopyEdges) {
  std::mt19937 rng(99);
  Modelled m;
  m.w.OrdinaryTables();
  for (int i = 0; i < 300; ++i) m.Literal(static_cast<std::uint8_t>(rng()));
  // Sources before the start (the farthest distance, and nearly) right
  // after a copy that wrote past its end: zeros, not those bytes.
  for (std::uint32_t ahead : {0u, 3u, 30u}) {
    m.Long(12, 100);
    m.Long(10, kWindowSize - ahead);
  }
  // Mostly fresh bytes, so that a copy reading a wrong byte shows.
  while (m.out.size() < kWindowSize - 300) {
    if (rng() % 16 == 0) m.Long(40, 1 + rng() % 5000);
    else m.Literal(static_cast<std::uint8_t>(rng()));
  }
  // Sources a few bytes short of the farthest distance, partly before the
  // start, each right after a copy that wrote on past its end.
  for (std::uint32_t ahead = 1; ahead < 24; ++ahead) {
    for (int length : {20, 37, 40, 47}) {
      m.Long(9, 8 + ahead);
      m.Long(length, kWindowSize - ahead);
    }
  }
  for (std::uint32_t distance = 1; distance <= 40; ++distance) {
    for (int length : {3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 258}) {
      m.Long(length, distance);
      m.Literal(static_cast<std::uint8_t>(distance));
    }
    // Length 2, the shortest match.
    m.Short(distance);
  }
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t pick = rng() % 6;
    const std::uint32_t distance =
        pick == 0 ? kWindowSize : pick == 1 ? kWindowSize - rng() % 300 : 1 + rng() % (pick == 2 ? 16 : 1000000);
    m.Long(5 + static_cast<int>(rng() % 200), distance);  // final length, increments included
    if (i % 7 == 0) m.RepeatLast();
  }
  EXPECT_TRUE(m.Decodes());
  EXPECT_TRUE(m.Decodes(7));
}

TEST(WriterStreams, MultimediaBlocksAndDefinitionsBetween) {
  std::mt19937 rng(5);
  Modelled m;
  for (int block = 0; block < 40; ++block) {
    if (block % 2 == 0) {
      m.w.MultimediaTables(1 + block % 4, {}, block % 3 == 0);
      // Runs of every length parity and a few very short ones, so that a
      // definition falls on either byte of a pair.
      const int count = block < 8 ? 1 + block / 2 : 4990 + block % 11;
      for (int i = 0; i < count; ++i) m.Audio(static_cast<int>(rng() % 256));
    } else {
      m.w.OrdinaryTables(RandomLengths(kMainSize, 13, static_cast<std::uint32_t>(block)),
                         RandomLengths(kDistanceSize, 8, static_cast<std::uint32_t>(block)), {},
                         block % 5 == 0);
      for (int i = 0; i < 5000; ++i) {
        if (rng() % 3 == 0) m.Long(5 + static_cast<int>(rng() % 60), 1 + rng() % 200000);
        else m.Literal(static_cast<std::uint8_t>(rng()));
      }
    }
  }
  EXPECT_TRUE(m.Decodes(10000));
  EXPECT_TRUE(m.Decodes());
}

// Every channel count, each in blocks of its own, so that the channel the
// next block starts on carries over: short runs of every length up to two
// groups and a bit (a definition falls on every step of a group), and runs
// long enough to cross input refills mid-group and to fill the window more
// than once; some blocks keep the earlier lengths. Each stream opens with a
// few literals.
TEST(WriterStreams, EveryChannelCount) {
  for (int channels = 1; channels <= 4; ++channels) {
    std::mt19937 rng(static_cast<std::uint32_t>(17 + channels));
    Modelled m;
    m.w.OrdinaryTables();
    for (int i = 0; i < 100; ++i) m.Literal(static_cast<std::uint8_t>(i));
    for (int block = 0; block < 24; ++block) {
      m.w.MultimediaTables(channels, {}, block % 4 == 3);
      const int count = block < 2 * channels + 2 ? block + 1 : 60000 + static_cast<int>(rng() % 7000);
      for (int i = 0; i < count; ++i) m.Audio(static_cast<int>(rng() % 256));
    }
    EXPECT_TRUE(m.Decodes()) << channels << " channels";
    EXPECT_TRUE(m.Decodes(3000)) << channels << " channels, longer";
  }
}

// Sounds of every channel count with residuals that hold the predictor at
// its extremes for long (silence, the largest steps, one extreme value,
// small noise, bursts, slow waves), so that the weights reach their bounds
// and the error totals their largest values and ties; definitions fall
// between them at every step of a group, some keeping the earlier lengths.
TEST(WriterStreams, ExtremeSoundsWithEveryChannelCount) {
  struct Sound {
    const char* name;
    int (*residual)(int i, std::mt19937& rng);
  };
  const Sound sounds[] = {
      {"silence", [](int, std::mt19937&) { return 0; }},
      {"largest steps", [](int i, std::mt19937&) { return i % 2 == 0 ? 0x80 : 0x7F; }},
      {"one extreme", [](int, std::mt19937&) { return 0x80; }},
      {"small noise", [](int, std::mt19937& rng) { return static_cast<int>(rng() % 5 + 254) & 0xFF; }},
      {"bursts", [](int i, std::mt19937& rng) {
         return (i / 97) % 2 == 0 ? static_cast<int>(rng() % 256) : 1;
       }},
      {"slow waves", [](int i, std::mt19937&) {
         return static_cast<int>(std::lround(6 * std::sin(i / 40.0))) & 0xFF;
       }},
  };
  for (int channels = 1; channels <= 4; ++channels) {
    std::mt19937 rng(static_cast<std::uint32_t>(41 + channels));
    Modelled m;
    int block = 0;
    for (const Sound& sound : sounds) {
      for (int part = 0; part < 3; ++part, ++block) {
        m.w.MultimediaTables(channels, {}, block % 3 == 2);
        const int count = 20000 + block % 5;
        for (int i = 0; i < count; ++i) m.Audio(sound.residual(i, rng));
      }
    }
    EXPECT_TRUE(m.Decodes()) << channels << " channels";
  }
}

}  // namespace
}  // namespace tavo
