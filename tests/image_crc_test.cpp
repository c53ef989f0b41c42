#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "payload/format_constants.h"
#include "payload/image_crc.h"
#include "test_support.h"

namespace {

// The register rule one bit at a time, with no table: the reference every
// method must match.
std::uint32_t BitwiseCrc(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  std::uint32_t c = seed;
  for (std::size_t i = 0; i < count; ++i) {
    c ^= data[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

TEST(ImageCrc, CheckValueOfDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(tavo::UpdateCrc(reinterpret_cast<const std::uint8_t*>(digits), 9, 0xFFFFFFFFu),
            0x340BC6D9u);
}

TEST(ImageCrc, ZeroBytesReturnTheSeed) {
  const std::uint8_t byte = 0x55;
  for (const std::uint32_t seed : {0u, 0xFFFFFFFFu, tavo::ImageCrcSeed, 0x12345678u})
    EXPECT_EQ(tavo::UpdateCrc(&byte, 0, seed), seed);
}

TEST(ImageCrc, NoFinalInversion) {
  // Without a final complement, running on from a partial result continues
  // the same register: crc(a+b) == crc(b, seed = crc(a)), across the folds'
  // first-pass sizes too.
  const auto data = tavo_test::PatternBytes(600, 9);
  const std::uint32_t whole = tavo::UpdateCrc(data.data(), data.size(), tavo::ImageCrcSeed);
  for (std::size_t split = 0; split <= data.size(); split += 7) {
    const std::uint32_t head = tavo::UpdateCrc(data.data(), split, tavo::ImageCrcSeed);
    EXPECT_EQ(tavo::UpdateCrc(data.data() + split, data.size() - split, head), whole)
        << "split " << split;
  }
}

// Every method against the bit rule: every length up to 300 (below, at and
// above each fold's first pass of four registers), lengths around the
// passes' steps and tails, from every alignment within 32 bytes, with
// seeds that are not all alike. Each fold width runs where the processor has
// it, with the table taking what it leaves.
TEST(ImageCrc, EveryMethodFollowsTheBitRuleOverLengthsAlignmentsAndSeeds) {
  std::mt19937 rng(77);
  std::vector<std::uint8_t> buffer(70000);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {319u, 320u, 383u, 384u, 447u, 448u, 511u, 512u, 513u, 767u, 1023u, 1024u,
                        1279u, 4096u, 4097u, 65536u + 15u, 69000u})
    lengths.push_back(n);
  for (int i = 0; i < 100; ++i) lengths.push_back(rng() % 69000);
  std::vector<int> widths;
  for (int width : {128, 256, 512})
    if (width <= tavo::crc_methods::CarrylessWidth()) widths.push_back(width);
  for (std::size_t n : lengths) {
    const std::size_t start = rng() % 32;
    const std::size_t count = std::min(n, buffer.size() - start);
    const std::uint32_t seed = n % 3 == 0   ? 0xFFFFFFFFu
                               : n % 3 == 1 ? tavo::ImageCrcSeed
                                            : static_cast<std::uint32_t>(rng());
    const std::uint8_t* data = buffer.data() + start;
    const std::uint32_t expected = BitwiseCrc(data, count, seed);
    ASSERT_EQ(tavo::UpdateCrc(data, count, seed), expected) << count << " at +" << start;
    ASSERT_EQ(tavo::crc_methods::Table(data, count, seed), expected) << count << " at +" << start;
    for (int width : widths) {
      ASSERT_EQ(tavo::crc_methods::Folded(data, count, seed, width), expected)
          << count << " at +" << start << " on " << width << " bits";
    }
  }
}

}  // namespace
