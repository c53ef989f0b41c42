// Decoding and checksum speed against general-purpose decompressors, on the
// bytes of one payload's image. Prints one tab-separated line per measure:
//   decode <name> <MB/s of output> <packed bytes> <image bytes>
//   crc    <name> <GB/s> <result>
// Usage: tavo_speed PAYLOAD [RUNS]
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
#include <vector>

#include "payload/format_constants.h"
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

// Median seconds of `runs` calls, after one untimed call that brings the
// code, tables and output pages in.
double MedianSeconds(int runs, const std::function<void()>& work) {
  work();
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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

  Bytes image(imageSize), out(imageSize);
  tavo::UnpackPayload(packed, packed + packedSize, image.data(), image.data() + imageSize);
  const double mb = imageSize / 1e6;

  auto report = [&](const char* name, std::size_t size, double seconds) {
    std::printf("decode\t%s\t%.1f\t%zu\t%u\n", name, mb / seconds, size, imageSize);
  };

  // Ours, and the plain reference loop for scale.
  report("tavo", packedSize, MedianSeconds(runs, [&] {
           tavo::UnpackPayload(packed, packed + packedSize, out.data(), out.data() + imageSize);
         }));
  Expect(out == image, "decoder output differs");
  std::fill(out.begin(), out.end(), 0);
  report("tavo-plain", packedSize, MedianSeconds(std::max(1, runs / 3), [&] {
           tavo::UnpackPayloadReference(packed, packed + packedSize, out.data(),
                                        out.data() + imageSize);
         }));
  Expect(out == image, "plain decoder output differs");

  // zlib, best compression.
  {
    uLongf zsize = compressBound(imageSize);
    Bytes z(zsize);
    Expect(compress2(z.data(), &zsize, image.data(), imageSize, 9) == Z_OK, "zlib compress");
    z.resize(zsize);
    std::fill(out.begin(), out.end(), 0);
    report("zlib-9", zsize, MedianSeconds(runs, [&] {
             uLongf size = imageSize;
             Expect(uncompress(out.data(), &size, z.data(), z.size()) == Z_OK, "zlib inflate");
           }));
    Expect(out == image, "zlib output differs");
  }
  // libdeflate, its best level (raw deflate: the same stream as above, no wrapper).
  {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    Bytes z(libdeflate_deflate_compress_bound(c, imageSize));
    z.resize(libdeflate_deflate_compress(c, image.data(), imageSize, z.data(), z.size()));
    libdeflate_free_compressor(c);
    Expect(!z.empty(), "libdeflate compress");
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::fill(out.begin(), out.end(), 0);
    report("libdeflate-12", z.size(), MedianSeconds(runs, [&] {
             Expect(libdeflate_deflate_decompress(d, z.data(), z.size(), out.data(), imageSize,
                                                  nullptr) == LIBDEFLATE_SUCCESS,
                    "libdeflate decompress");
           }));
    libdeflate_free_decompressor(d);
    Expect(out == image, "libdeflate output differs");
  }
  // zstd at a high level (decoding speed hardly depends on it).
  {
    Bytes z(ZSTD_compressBound(imageSize));
    const std::size_t size = ZSTD_compress(z.data(), z.size(), image.data(), imageSize, 19);
    Expect(!ZSTD_isError(size), "zstd compress");
    z.resize(size);
    ZSTD_DCtx* d = ZSTD_createDCtx();
    std::fill(out.begin(), out.end(), 0);
    report("zstd-19", size, MedianSeconds(runs, [&] {
             Expect(ZSTD_decompressDCtx(d, out.data(), imageSize, z.data(), z.size()) == imageSize,
                    "zstd decompress");
           }));
    ZSTD_freeDCtx(d);
    Expect(out == image, "zstd output differs");
  }

  // Checksums over the whole image, raw register form for ours (seed ~0 and
  // a final inversion make it the same function as the others).
  tavo::CrcTable table;
  tavo::BuildCrcTable(table);
  const std::uint32_t expected = static_cast<std::uint32_t>(crc32(0, image.data(), imageSize));
  auto crcReport = [&](const char* name, double seconds, std::uint32_t result) {
    Expect(result == expected, "checksum differs");
    std::printf("crc\t%s\t%.2f\t%08x\n", name, imageSize / 1e9 / seconds, result);
  };
  auto crcMeasure = [&](const char* name, const std::function<std::uint32_t()>& run) {
    std::uint32_t result = 0;
    const double seconds = MedianSeconds(runs * 3, [&] { result = run(); });
    crcReport(name, seconds, result);
  };
  crcMeasure("tavo", [&] { return ~tavo::UpdateCrc(table, image.data(), imageSize, 0xFFFFFFFFu); });
  crcMeasure("tavo-sliced",
             [&] { return ~tavo::crc_methods::Sliced(image.data(), imageSize, 0xFFFFFFFFu); });
  crcMeasure("zlib", [&] { return static_cast<std::uint32_t>(crc32(0, image.data(), imageSize)); });
  crcMeasure("libdeflate", [&] { return libdeflate_crc32(0, image.data(), imageSize); });
  return 0;
}
