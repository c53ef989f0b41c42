#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "payload/format_constants.h"
#include "payload/image_crc.h"
#include "test_support.h"

namespace {

// The register rule one bit at a time, with no table: the reference the
// table-driven, eight-bytes-per-pass code must match.
std::uint32_t BitwiseCrc(const std::uint8_t* data, std::size_t count, std::uint32_t seed) {
  std::uint32_t c = seed;
  for (std::size_t i = 0; i < count; ++i) {
    c ^= data[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

class ImageCrcTest : public ::testing::Test {
 protected:
  void SetUp() override { tavo::BuildCrcTable(table_); }
  tavo::CrcTable table_;
};

TEST_F(ImageCrcTest, TableIsTheStandardCrc32Table) {
  struct Known {
    int index;
    std::uint32_t value;
  };
  for (const Known k : {Known{0, 0x00000000u}, Known{1, 0x77073096u}, Known{2, 0xEE0E612Cu},
                        Known{128, 0xEDB88320u}, Known{255, 0x2D02EF8Du}}) {
    EXPECT_EQ(table_[k.index], k.value) << "entry " << k.index;
  }
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<std::uint8_t>(i);
    EXPECT_EQ(table_[i], BitwiseCrc(&byte, 1, 0)) << "entry " << i;
  }
}

TEST_F(ImageCrcTest, CheckValueOfDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(tavo::UpdateCrc(table_, reinterpret_cast<const std::uint8_t*>(digits), 9, 0xFFFFFFFFu),
            0x340BC6D9u);
}

TEST_F(ImageCrcTest, ZeroBytesReturnTheSeed) {
  const std::uint8_t byte = 0x55;
  for (const std::uint32_t seed : {0u, 0xFFFFFFFFu, tavo::ImageCrcSeed, 0x12345678u})
    EXPECT_EQ(tavo::UpdateCrc(table_, &byte, 0, seed), seed);
}

TEST_F(ImageCrcTest, NoFinalInversion) {
  // Without a final complement, running on from a partial result continues
  // the same register: crc(a+b) == crc(b, seed = crc(a)).
  const auto data = tavo_test::PatternBytes(37, 9);
  const std::uint32_t whole = tavo::UpdateCrc(table_, data.data(), data.size(), tavo::ImageCrcSeed);
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::uint32_t head = tavo::UpdateCrc(table_, data.data(), split, tavo::ImageCrcSeed);
    EXPECT_EQ(tavo::UpdateCrc(table_, data.data() + split, data.size() - split, head), whole)
        << "split " << split;
  }
}

TEST_F(ImageCrcTest, MatchesByteRuleForEveryLengthAndAlignment) {
  // Lengths below, at and above the eight-byte pass, from every start
  // alignment within a word pair, with bytes that are not all alike.
  const auto buffer = tavo_test::PatternBytes(64, 0xC3);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (const std::uint32_t seed : {tavo::ImageCrcSeed, 0xFFFFFFFFu, 0u}) {
        EXPECT_EQ(tavo::UpdateCrc(table_, buffer.data() + start, length, seed),
                  BitwiseCrc(buffer.data() + start, length, seed))
            << "start " << start << " length " << length << " seed " << seed;
      }
    }
  }
}

}  // namespace
