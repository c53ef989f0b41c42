#include "payload/image_crc.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TAVO_CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tavo {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// slices[k][b] is the register's change for byte b followed by k zero bytes,
// so that eight bytes go in with eight look-ups that do not wait on each
// other.
struct CrcTables {
  std::uint32_t slices[8][256];
};

std::uint32_t TableRun(const CrcTables& tables, const std::uint8_t* p, std::size_t count,
                       std::uint32_t c) {
  const auto& t = tables.slices;
  for (; count >= 8; p += 8, count -= 8) {
    c = t[7][(c ^ p[0]) & 0xFF] ^ t[6][((c >> 8) ^ p[1]) & 0xFF] ^ t[5][((c >> 16) ^ p[2]) & 0xFF] ^
        t[4][(c >> 24) ^ p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; count > 0; ++p, --count) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

#ifdef TAVO_CRC_CARRYLESS

// x^e mod P for the polynomial P, bit-reflected and moved up one place: the
// form the folds multiply by.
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

// What folds a 128-bit lane `bits` ahead: its low half by x^(bits + 32), its
// high half by x^(bits - 32).
struct FoldPair {
  long long low, high;
};
constexpr FoldPair FoldAhead(int bits) {
  return {FoldConstant(bits + 32), FoldConstant(bits - 32)};
}
static_assert(FoldAhead(512).low == 0x154442BD4 && FoldAhead(128).high == 0x0CCAA009E &&
              FoldConstant(64) == 0x163CD6124);
// The lane folds of the last step, 128, 256 and 384 bits ahead.
constexpr FoldPair kLaneAhead[3] = {FoldAhead(128), FoldAhead(256), FoldAhead(384)};
// The reflected quotient x^64 / P and P itself, for the Barrett reduction.
constexpr long long kBarrettQuotient = 0x1F7011641;
constexpr long long kBarrettPolynomial = 0x1DB710641;

// The widest registers the processor and the operating system let the fold
// use: 512 bits (AVX-512 with VPCLMULQDQ), 256 (AVX2 with VPCLMULQDQ), 128
// (PCLMULQDQ), or 0.
int CarrylessLevel() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if ((c & bit_PCLMUL) == 0 || (d & bit_SSE2) == 0) return 0;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return 128;
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6) != 0x6) return 128;  // the system saves no 256-bit registers
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (!__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7)) return 128;
  const bool vpclmul = (c7 & (1u << 10)) != 0;
  if (!vpclmul || (b7 & (1u << 5)) == 0) return 128;              // AVX2
  if ((b7 & (1u << 16)) == 0 || (lo & 0xE6) != 0xE6) return 256;  // AVX-512F and its state
  return 512;
}

// Each width's fold is compiled for that width's instructions alone, so
// that a narrower one runs where the wider instructions do not exist.
#define TAVO_FOLD_TARGET __attribute__((target("pclmul,sse2")))

TAVO_FOLD_TARGET inline __m128i Pair128(FoldPair k) { return _mm_set_epi64x(k.high, k.low); }

TAVO_FOLD_TARGET inline __m128i Fold128(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Takes the folded lane x through the remaining whole 16-byte blocks,
// reduces it to the 32-bit register and runs the last bytes through the
// table.
TAVO_FOLD_TARGET std::uint32_t FinishFold(__m128i x, const std::uint8_t* data, std::size_t count,
                                          const CrcTables& tables) {
  const __m128i k128 = Pair128(kLaneAhead[0]);
  for (; count >= 16; data += 16, count -= 16)
    x = _mm_xor_si128(Fold128(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
  // 128 bits to 64: the low half moves up past the high one.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
  // 64 bits to 32.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i k64 = _mm_set_epi64x(0, FoldConstant(64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  // Barrett reduction to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kBarrettPolynomial);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  const auto crc = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
  return TableRun(tables, data, count, crc);
}

namespace fold128 {
using Vec = __m128i;
TAVO_FOLD_TARGET inline Vec Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const Vec*>(p));
}
TAVO_FOLD_TARGET inline void Store(std::uint8_t* p, Vec x) {
  _mm_storeu_si128(reinterpret_cast<Vec*>(p), x);
}
TAVO_FOLD_TARGET inline Vec Seeded(const std::uint8_t* p, std::uint32_t crc) {
  return _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
}
TAVO_FOLD_TARGET inline Vec Spread(FoldPair k) { return Pair128(k); }
TAVO_FOLD_TARGET inline Vec FoldXor(Vec x, Vec k, Vec next) {
  return _mm_xor_si128(Fold128(x, k), next);
}
#include "payload/image_crc_fold.h"
}  // namespace fold128

#undef TAVO_FOLD_TARGET
#define TAVO_FOLD_TARGET __attribute__((target("pclmul,avx2,vpclmulqdq")))

namespace fold256 {
using Vec = __m256i;
TAVO_FOLD_TARGET inline Vec Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
}
TAVO_FOLD_TARGET inline void Store(std::uint8_t* p, Vec x) {
  _mm256_storeu_si256(reinterpret_cast<Vec*>(p), x);
}
TAVO_FOLD_TARGET inline Vec Seeded(const std::uint8_t* p, std::uint32_t crc) {
  return _mm256_xor_si256(Load(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
}
TAVO_FOLD_TARGET inline Vec Spread(FoldPair k) {
  return _mm256_set_epi64x(k.high, k.low, k.high, k.low);
}
TAVO_FOLD_TARGET inline Vec FoldXor(Vec x, Vec k, Vec next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
      next);
}
#include "payload/image_crc_fold.h"
}  // namespace fold256

#undef TAVO_FOLD_TARGET
#define TAVO_FOLD_TARGET __attribute__((target("pclmul,avx2,avx512f,vpclmulqdq")))

namespace fold512 {
using Vec = __m512i;
TAVO_FOLD_TARGET inline Vec Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
TAVO_FOLD_TARGET inline void Store(std::uint8_t* p, Vec x) { _mm512_storeu_si512(p, x); }
TAVO_FOLD_TARGET inline Vec Seeded(const std::uint8_t* p, std::uint32_t crc) {
  return _mm512_xor_si512(Load(p), _mm512_maskz_set1_epi32(1, static_cast<int>(crc)));
}
TAVO_FOLD_TARGET inline Vec Spread(FoldPair k) {
  return _mm512_set4_epi64(k.high, k.low, k.high, k.low);
}
// The three-way exclusive or in one step.
TAVO_FOLD_TARGET inline Vec FoldXor(Vec x, Vec k, Vec next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}
#include "payload/image_crc_fold.h"
}  // namespace fold512

#undef TAVO_FOLD_TARGET

#endif

// The table and the fold's width, made once, at the first checksum: 8 KiB
// less in every installer than stored tables, for a few thousand steps.
struct CrcMethod {
  CrcTables tables;
  int width = 0;
};

CrcMethod ChooseMethod() {
  CrcMethod m;
  auto& t = m.tables.slices;
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
#ifdef TAVO_CRC_CARRYLESS
  m.width = CarrylessLevel();
#endif
  return m;
}

const CrcMethod& Method() {
  static const CrcMethod method = ChooseMethod();
  return method;
}

std::uint32_t Run(const CrcTables& tables, const std::uint8_t* data, std::size_t count,
                  std::uint32_t seed, int width) {
  // A fold starts with four whole registers; shorter runs gain nothing from it.
#ifdef TAVO_CRC_CARRYLESS
  if (width == 512 && count >= 256) return fold512::FoldRun(data, count, seed, tables);
  if (width == 256 && count >= 128) return fold256::FoldRun(data, count, seed, tables);
  if (width == 128 && count >= 64) return fold128::FoldRun(data, count, seed, tables);
#else
  (void)width;
#endif
  return TableRun(tables, data, count, seed);
}

}  // namespace

std::uint32_t UpdateCrc(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  const CrcMethod& m = Method();
  return Run(m.tables, data, count, seed, m.width);
}

namespace crc_methods {

std::uint32_t Table(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  return TableRun(Method().tables, data, count, seed);
}

int CarrylessWidth() { return Method().width; }

std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed, int width) {
  const CrcMethod& m = Method();
  return Run(m.tables, data, count, seed, width <= m.width ? width : 0);
}

}  // namespace crc_methods

}  // namespace tavo
