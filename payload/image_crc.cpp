#include "payload/image_crc.h"

#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TAVO_CRC_CARRYLESS 1
#include <cpuid.h>
#include <emmintrin.h>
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

constexpr SliceTables MakeSlices() {
  SliceTables s{};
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

constexpr SliceTables kSlices = MakeSlices();

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t UpdateSliced(const std::uint8_t* data, std::size_t count, std::uint32_t c) {
  const auto& t = kSlices.t;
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

bool HasCarrylessMultiply() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}

// Folding with carry-less multiplication, on the bit-reflected register.
// Each constant is x^e mod P for the polynomial P, bit-reflected and moved
// up one place: e = 544 and 480 fold a 128-bit lane 512 bits ahead, 160 and
// 96 one lane ahead, 64 takes 64 bits down to 32; the last pair is the
// reflected quotient x^64 / P and P itself for the Barrett reduction.
constexpr long long kFold512Lo = 0x154442BD4;  // e = 544
constexpr long long kFold512Hi = 0x1C6E41596;  // e = 480
constexpr long long kFold128Lo = 0x1751997D0;  // e = 160
constexpr long long kFold128Hi = 0x0CCAA009E;  // e = 96
constexpr long long kFold64 = 0x163CD6124;     // e = 64
constexpr long long kBarrettQuotient = 0x1F7011641;
constexpr long long kBarrettPolynomial = 0x1DB710641;

#define TAVO_CARRYLESS_TARGET __attribute__((target("pclmul,sse2")))

TAVO_CARRYLESS_TARGET inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

TAVO_CARRYLESS_TARGET inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// count >= 64; takes whole 16-byte blocks and leaves the rest to the caller.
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
  if (count < kFastFrom || std::memcmp(table, kSlices.t[0], sizeof(CrcTable)) != 0)
    return UpdateWithTable(table, data, count, seed);
#ifdef TAVO_CRC_CARRYLESS
  if (crc_methods::HasCarryless()) seed = UpdateFolded(data, count, seed);
#endif
  return UpdateSliced(data, count, seed);
}

namespace crc_methods {

std::uint32_t Sliced(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  return UpdateSliced(data, count, seed);
}

bool HasCarryless() {
#ifdef TAVO_CRC_CARRYLESS
  static const bool available = HasCarrylessMultiply();
  return available;
#else
  return false;
#endif
}

std::uint32_t Folded(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
#ifdef TAVO_CRC_CARRYLESS
  if (count >= 64 && HasCarryless()) seed = UpdateFolded(data, count, seed);
#endif
  return UpdateSliced(data, count, seed);
}

}  // namespace crc_methods

}  // namespace tavo
