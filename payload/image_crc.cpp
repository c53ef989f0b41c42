#include "payload/image_crc.h"

#include <algorithm>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TAVO_CRC_CARRYLESS 1
#include <cpuid.h>
#include <emmintrin.h>
#include <immintrin.h>
#include <wmmintrin.h>
#endif

namespace tavo {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Sixteen tables: slices[k][b] is the register contribution of byte b
// followed by k zero bytes, so sixteen bytes go in with sixteen look-ups
// that do not wait on each other.
struct SliceTables {
  std::uint32_t t[16][256];
};

// Built on first use rather than stored as constants: 16 KiB less in every
// installer for about 4,000 steps once per process.
SliceTables sliceStore;

const SliceTables& BuildSlices() {
  SliceTables& s = sliceStore;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    s.t[0][i] = c;
  }
  for (int k = 1; k < 16; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i)
      s.t[k][i] = (s.t[k - 1][i] >> 8) ^ s.t[0][s.t[k - 1][i] & 0xFF];
  }
  return s;
}

const SliceTables& Slices() {
  static const SliceTables& slices = BuildSlices();
  return slices;
}

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t UpdateSliced(const std::uint8_t* data, std::size_t count, std::uint32_t c) {
  const auto& t = Slices().t;
  while (count >= 16) {
    const std::uint32_t a = LoadLe32(data) ^ c;
    const std::uint32_t b = LoadLe32(data + 4);
    const std::uint32_t d = LoadLe32(data + 8);
    const std::uint32_t e = LoadLe32(data + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    data += 16;
    count -= 16;
  }
  while (count-- > 0) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef TAVO_CRC_CARRYLESS

// x^e mod P for the polynomial P, bit-reflected and moved up one place: the
// form the folds below multiply by. Folding a 128-bit lane d bits ahead takes
// the pair e = d + 32 (low half) and e = d - 32 (high half).
constexpr long long FoldConstant(int e) {
  std::uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  std::uint64_t reflected = 0;
  for (int bit = 0; bit < 32; ++bit)
    if (r >> bit & 1) reflected |= 1ull << (31 - bit);
  return static_cast<long long>(reflected << 1);
}

constexpr long long kFold512Lo = FoldConstant(544);
constexpr long long kFold512Hi = FoldConstant(480);
constexpr long long kFold128Lo = FoldConstant(160);
constexpr long long kFold128Hi = FoldConstant(96);
constexpr long long kFold64 = FoldConstant(64);
static_assert(kFold512Lo == 0x154442BD4 && kFold128Hi == 0x0CCAA009E && kFold64 == 0x163CD6124);
// The reflected quotient x^64 / P and P itself, for the Barrett reduction.
constexpr long long kBarrettQuotient = 0x1F7011641;
constexpr long long kBarrettPolynomial = 0x1DB710641;

// What the processor and the operating system allow: 0 nothing, 1 carry-less
// multiplication on 128-bit registers, 2 also on 256-bit ones (with AVX2),
// 3 also on 512-bit ones (with AVX-512).
int CarrylessLevel() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if ((c & bit_PCLMUL) == 0 || (d & bit_SSE2) == 0) return 0;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 1;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return 1;  // the system saves no 256-bit registers
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (!__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7)) return 1;
  const bool vpclmul = (c7 & (1u << 10)) != 0;
  if (!vpclmul || (b7 & (1u << 5)) == 0) return 1;  // AVX2
  if ((b7 & (1u << 16)) == 0 || (lo & 0xE6) != 0xE6) return 2;  // AVX-512F and its state
  return 3;
}

int Level() {
  static const int level = CarrylessLevel();
  return level;
}

#define TAVO_CARRYLESS_TARGET __attribute__((target("pclmul,sse2")))
#define TAVO_CARRYLESS256_TARGET __attribute__((target("pclmul,avx2,vpclmulqdq")))
#define TAVO_CARRYLESS512_TARGET __attribute__((target("pclmul,avx2,avx512f,vpclmulqdq")))

TAVO_CARRYLESS_TARGET inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TAVO_CARRYLESS_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

template <int kAhead>
TAVO_CARRYLESS_TARGET inline __m128i constants() {
  constexpr long long lo = FoldConstant(kAhead + 32);
  constexpr long long hi = FoldConstant(kAhead - 32);
  return _mm_set_epi64x(hi, lo);
}

// Takes the folded lane x through the remaining whole 16-byte blocks and
// reduces it to the 32-bit register; leaves the last bytes to the caller.
TAVO_CARRYLESS_TARGET std::uint32_t FinishFolded(__m128i x, const std::uint8_t*& data,
                                                 std::size_t& count) {
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  while (count >= 16) {
    x = _mm_xor_si128(fold(x, k128), load(data));
    data += 16;
    count -= 16;
  }

  // 128 bits to 64: the low half moves up past the high one.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
  // 64 bits to 32.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k64 = _mm_set_epi64x(0, kFold64);
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kBarrettPolynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

// Four independent 128-bit lanes, 64 bytes per pass. count >= 64.
TAVO_CARRYLESS_TARGET std::uint32_t UpdateFolded(const std::uint8_t*& data, std::size_t& count,
                                                 std::uint32_t crc) {
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  count -= 64;

  const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  while (count >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(data));
    x1 = _mm_xor_si128(fold(x1, k512), load(data + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(data + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(data + 48));
    data += 64;
    count -= 64;
  }

  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i x = _mm_xor_si128(fold(x0, k128), x1);
  x = _mm_xor_si128(fold(x, k128), x2);
  x = _mm_xor_si128(fold(x, k128), x3);
  return FinishFolded(x, data, count);
}

TAVO_CARRYLESS256_TARGET inline __m256i load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// fold(x) ^ next, on both 128-bit lanes.
TAVO_CARRYLESS256_TARGET inline __m256i fold256(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                           _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}

// Four independent 256-bit registers, 128 bytes per pass. count >= 128.
TAVO_CARRYLESS256_TARGET std::uint32_t UpdateFolded256(const std::uint8_t*& data,
                                                       std::size_t& count, std::uint32_t crc) {
  __m256i x0 = _mm256_xor_si256(load256(data), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
  __m256i x1 = load256(data + 32);
  __m256i x2 = load256(data + 64);
  __m256i x3 = load256(data + 96);
  data += 128;
  count -= 128;

  const __m256i k1024 = _mm256_broadcastsi128_si256(constants<1024>());
  while (count >= 128) {
    x0 = fold256(x0, k1024, load256(data));
    x1 = fold256(x1, k1024, load256(data + 32));
    x2 = fold256(x2, k1024, load256(data + 64));
    x3 = fold256(x3, k1024, load256(data + 96));
    data += 128;
    count -= 128;
  }

  const __m256i k256 = _mm256_broadcastsi128_si256(constants<256>());
  __m256i x = fold256(x0, k256, x1);
  x = fold256(x, k256, x2);
  x = fold256(x, k256, x3);
  while (count >= 32) {
    x = fold256(x, k256, load256(data));
    data += 32;
    count -= 32;
  }
  // The earlier lane folds one lane ahead onto the later.
  const __m128i low = _mm256_castsi256_si128(x);
  const __m128i high = _mm256_extracti128_si256(x, 1);
  return FinishFolded(_mm_xor_si128(fold(low, constants<128>()), high), data, count);
}

// The compiler's own 512-bit lane broadcast and extraction start from an
// undefined register and warn about it in some versions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"

TAVO_CARRYLESS512_TARGET inline __m512i load512(const std::uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// fold(x) ^ next on all four lanes, the three-way exclusive or in one step.
TAVO_CARRYLESS512_TARGET inline __m512i fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

// Four independent 512-bit registers, 256 bytes per pass. count >= 256.
TAVO_CARRYLESS512_TARGET std::uint32_t UpdateFolded512(const std::uint8_t*& data,
                                                       std::size_t& count, std::uint32_t crc) {
  __m512i x0 = _mm512_xor_si512(
      load512(data), _mm512_inserti32x4(_mm512_setzero_si512(),
                                        _mm_cvtsi32_si128(static_cast<int>(crc)), 0));
  __m512i x1 = load512(data + 64);
  __m512i x2 = load512(data + 128);
  __m512i x3 = load512(data + 192);
  data += 256;
  count -= 256;

  const __m512i k2048 = _mm512_broadcast_i32x4(constants<2048>());
  while (count >= 256) {
    x0 = fold512(x0, k2048, load512(data));
    x1 = fold512(x1, k2048, load512(data + 64));
    x2 = fold512(x2, k2048, load512(data + 128));
    x3 = fold512(x3, k2048, load512(data + 192));
    data += 256;
    count -= 256;
  }

  const __m512i k512 = _mm512_broadcast_i32x4(constants<512>());
  __m512i x = fold512(x0, k512, x1);
  x = fold512(x, k512, x2);
  x = fold512(x, k512, x3);
  while (count >= 64) {
    x = fold512(x, k512, load512(data));
    data += 64;
    count -= 64;
  }
  // Lanes 0..2 fold 384, 256 and 128 bits ahead onto lane 3.
  __m128i y = _mm512_extracti32x4_epi32(x, 3);
  y = _mm_xor_si128(y, fold(_mm512_extracti32x4_epi32(x, 2), constants<128>()));
  y = _mm_xor_si128(y, fold(_mm512_extracti32x4_epi32(x, 1), constants<256>()));
  y = _mm_xor_si128(y, fold(_mm512_castsi512_si128(x), constants<384>()));
  return FinishFolded(y, data, count);
}

#pragma GCC diagnostic pop

#endif

// Below this the caller's table does the work directly: short runs gain
// nothing from the other methods, and the check of the table would cost
// more than it saves.
constexpr std::size_t kFastFrom = 256;

std::uint32_t UpdateWithTable(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                              std::uint32_t seed) {
  std::uint32_t c = seed;
  auto step = [&](std::uint8_t b) { c = table[(c ^ b) & 0xFF] ^ (c >> 8); };
  while (count >= 8) {
    step(data[0]);
    step(data[1]);
    step(data[2]);
    step(data[3]);
    step(data[4]);
    step(data[5]);
    step(data[6]);
    step(data[7]);
    data += 8;
    count -= 8;
  }
  while (count-- > 0) step(*data++);
  return c;
}

}  // namespace

void BuildCrcTable(CrcTable& table) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    table[i] = c;
  }
}

std::uint32_t UpdateCrc(const CrcTable& table, const std::uint8_t* data, std::size_t count,
                        std::uint32_t seed) {
  // The faster methods compute the standard table's result; any other table
  // keeps to the plain method.
  if (count < kFastFrom || std::memcmp(table, Slices().t[0], sizeof(CrcTable)) != 0)
    return UpdateWithTable(table, data, count, seed);
#ifdef TAVO_CRC_CARRYLESS
  // count >= kFastFrom, enough for any of the folded methods' first pass.
  switch (Level()) {
    case 3: return UpdateSliced(data, count, UpdateFolded512(data, count, seed));
    case 2: return UpdateSliced(data, count, UpdateFolded256(data, count, seed));
    case 1: return UpdateSliced(data, count, UpdateFolded(data, count, seed));
    default: break;
  }
#endif
  return UpdateSliced(data, count, seed);
}

namespace crc_methods {

std::uint32_t Sliced(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  return UpdateSliced(data, count, seed);
}

int CarrylessWidth() {
#ifdef TAVO_CRC_CARRYLESS
  static constexpr int kWidths[] = {0, 128, 256, 512};
  return kWidths[Level()];
#else
  return 0;
#endif
}

bool HasCarryless() { return CarrylessWidth() != 0; }

std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed, int width) {
#ifdef TAVO_CRC_CARRYLESS
  width = std::min(width, CarrylessWidth());
  if (width >= 512 && count >= 256) seed = UpdateFolded512(data, count, seed);
  else if (width >= 256 && count >= 128) seed = UpdateFolded256(data, count, seed);
  else if (width >= 128 && count >= 64) seed = UpdateFolded(data, count, seed);
#else
  (void)width;
#endif
  return UpdateSliced(data, count, seed);
}

}  // namespace crc_methods

}  // namespace tavo
