// Decoding and checksum speed against general-purpose decompressors, on the
// bytes of one payload's image. Prints one tab-separated line per measure:
//   decode <name> <MB/s of output> <packed bytes> <image bytes>
//   crc    <name> <GB/s> <result>
// Usage: tavo_speed PAYLOAD [RUNS]   (RUNS rounds of the decoders, 3 x RUNS of the checksums)
// `tavo-stub` is the same decoder and checksum compiled with the options the
// Windows stub compiles them with (stub_build_entry.h), beside the host
// build's `tavo`.
#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "bench/speed/stub_build_entry.h"
#include "payload/image_crc.h"
#include "unpack/unpack_payload.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "tavo_speed: %s\n", what);
  std::exit(1);
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// One measured contestant: a name, the size of its input, and the call.
struct Contestant {
  Contestant(const char* n, std::size_t size, std::function<void()> call)
      : name(n), inputSize(size), run(std::move(call)) {}
  const char* name;
  std::size_t inputSize;
  std::function<void()> run;
  std::vector<double> seconds;
};

// Runs every contestant once per round, `rounds` rounds after one untimed
// round (code, tables and output pages in), and keeps each one's times. The
// rounds interleave the contestants, so a slow spell of the machine falls on
// all of them alike rather than on whichever ran then.
void RunRounds(std::vector<Contestant>& contestants, int rounds) {
  for (auto& c : contestants) c.run();
  for (int r = 0; r < rounds; ++r) {
    for (auto& c : contestants) {
      const auto start = Clock::now();
      c.run();
      c.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Expect(bool ok, const char* what) {
  if (!ok) Fail(what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: tavo_speed PAYLOAD [RUNS]");
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (payload.size() < 8) Fail("payload too short");
  const std::uint32_t packedSize = Le32(payload.data());
  const std::uint32_t imageSize = Le32(payload.data() + 4);
  if (packedSize + 8ull > payload.size()) Fail("payload truncated");
  const std::uint8_t* packed = payload.data() + 8;

  Bytes image(imageSize);
  tavo::UnpackPayload(packed, packed + packedSize, image.data(), image.data() + imageSize);

  // Every decoder's input: zlib at its best level, libdeflate at its best
  // (raw deflate: the same stream as zlib's, no wrapper), zstd at a high
  // level (its decoding speed hardly depends on it).
  uLongf zlibSize = compressBound(imageSize);
  Bytes zlibStream(zlibSize);
  Expect(compress2(zlibStream.data(), &zlibSize, image.data(), imageSize, 9) == Z_OK,
         "zlib compress");
  zlibStream.resize(zlibSize);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
  Bytes deflateStream(libdeflate_deflate_compress_bound(compressor, imageSize));
  deflateStream.resize(libdeflate_deflate_compress(compressor, image.data(), imageSize,
                                                   deflateStream.data(), deflateStream.size()));
  libdeflate_free_compressor(compressor);
  Expect(!deflateStream.empty(), "libdeflate compress");
  Bytes zstdStream(ZSTD_compressBound(imageSize));
  const std::size_t zstdSize =
      ZSTD_compress(zstdStream.data(), zstdStream.size(), image.data(), imageSize, 19);
  Expect(!ZSTD_isError(zstdSize), "zstd compress");
  zstdStream.resize(zstdSize);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  ZSTD_DCtx* zstd = ZSTD_createDCtx();

  // Ours, as the host and as the stub build it, and the others; each writes
  // into its own block, checked against the image afterwards.
  std::vector<Bytes> outs(5, Bytes(imageSize));
  std::vector<Contestant> decoders = {
      {"tavo", packedSize,
       [&] { tavo::UnpackPayload(packed, packed + packedSize, outs[0].data(), outs[0].data() + imageSize); }},
      {"tavo-stub", packedSize,
       [&] { TavoStubBuildUnpack(packed, packed + packedSize, outs[1].data(), outs[1].data() + imageSize); }},
      {"zlib-9", zlibStream.size(),
       [&] {
         uLongf size = imageSize;
         Expect(uncompress(outs[2].data(), &size, zlibStream.data(), zlibStream.size()) == Z_OK,
                "zlib inflate");
       }},
      {"libdeflate-12", deflateStream.size(),
       [&] {
         Expect(libdeflate_deflate_decompress(inflater, deflateStream.data(), deflateStream.size(),
                                              outs[3].data(), imageSize, nullptr) == LIBDEFLATE_SUCCESS,
                "libdeflate decompress");
       }},
      {"zstd-19", zstdStream.size(),
       [&] {
         Expect(ZSTD_decompressDCtx(zstd, outs[4].data(), imageSize, zstdStream.data(),
                                    zstdStream.size()) == imageSize,
                "zstd decompress");
       }},
  };
  RunRounds(decoders, runs);
  for (std::size_t i = 0; i < decoders.size(); ++i) {
    Expect(outs[i] == image, "a decoder's output differs from the image");
    std::printf("decode\t%s\t%.1f\t%zu\t%u\n", decoders[i].name,
                imageSize / 1e6 / Median(decoders[i].seconds), decoders[i].inputSize, imageSize);
  }
  libdeflate_free_decompressor(inflater);
  ZSTD_freeDCtx(zstd);

  // Checksums over the whole image, raw register form for ours (seed ~0 and
  // a final inversion make it the same function as the others).
  const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, image.data(), imageSize));
  std::uint32_t results[5] = {};
  std::vector<Contestant> checksums = {
      {"tavo", imageSize,
       [&] { results[0] = ~tavo::UpdateCrc(image.data(), imageSize, 0xFFFFFFFFu); }},
      {"tavo-stub", imageSize,
       [&] { results[1] = ~TavoStubBuildCrc(image.data(), imageSize, 0xFFFFFFFFu); }},
      {"tavo-table", imageSize,
       [&] { results[2] = ~tavo::crc_methods::Table(image.data(), imageSize, 0xFFFFFFFFu); }},
      {"zlib", imageSize,
       [&] { results[3] = static_cast<std::uint32_t>(crc32(0, image.data(), imageSize)); }},
      {"libdeflate", imageSize, [&] { results[4] = libdeflate_crc32(0, image.data(), imageSize); }},
  };
  RunRounds(checksums, runs * 3);
  for (std::size_t i = 0; i < checksums.size(); ++i) {
    Expect(results[i] == expected, "checksum differs");
    std::printf("crc\t%s\t%.2f\t%08x\n", checksums[i].name,
                imageSize / 1e9 / Median(checksums[i].seconds), results[i]);
  }
  return 0;
}
