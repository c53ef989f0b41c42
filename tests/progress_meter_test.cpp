#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "progress/progress_meter.h"
#include "payload/packed_payload.h"
#include "payload/write_file_with_folders.h"

namespace {

// Every percentage the meter shows, in order.
class ShownLog {
 public:
  tavo::PercentShown Report() { return record_; }
  const std::vector<std::uint32_t>& Percentages() const { return shown_; }
  std::uint32_t Shown() const { return shown_.empty() ? 0 : shown_.back(); }

 private:
  std::vector<std::uint32_t> shown_;
  std::function<void(std::uint32_t)> record_ = [this](std::uint32_t p) { shown_.push_back(p); };
};

tavo::ProgressMeter MeterWith(std::uint32_t expectedBytes, tavo::PercentShown shown = {}) {
  tavo::ProgressMeter meter;
  meter.expectedBytes = expectedBytes;
  meter.hundredth = expectedBytes / 100;
  meter.shown = shown;
  return meter;
}

std::uint32_t PercentAfter(std::uint32_t expectedBytes, std::uint32_t doneBytes) {
  tavo::ProgressMeter meter = MeterWith(expectedBytes);
  tavo::AddProgress(meter, doneBytes);
  return meter.lastPercent;
}

TEST(ProgressMeterTest, SetUpForTheCarriedPayload) {
  ShownLog log;
  tavo::ProgressMeter meter;
  meter.doneBytes = 77;
  meter.lastPercent = 5;
  tavo::SetUpMeter(meter, tavo::ExtractionWork(14034141), log.Report());
  EXPECT_EQ(meter.expectedBytes, 28068230u);
  EXPECT_EQ(meter.hundredth, 280682u);
  EXPECT_EQ(meter.doneBytes, 0u);
  EXPECT_EQ(meter.lastPercent, 0u);
  EXPECT_TRUE(log.Percentages().empty());
}

TEST(ProgressMeterTest, WorkedFigures) {
  struct Case {
    std::uint32_t expectedBytes;
    std::uint32_t doneBytes;
    std::uint32_t percent;
  };
  const Case cases[] = {
      {1000, 4, 0},   // below half a percent
      {1000, 5, 1},   // half a percent rounds up
      {1000, 14, 1},
      {1000, 15, 2},
      {1000, 1000, 100},
      {28068230, 27927858, 99},
      {28068230, 27927859, 100},  // 100 % shows before the last byte
      {28068230, 28068230, 100},
      {28068230, 1403411, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentAfter(c.expectedBytes, c.doneBytes), c.percent)
        << c.doneBytes << " of " << c.expectedBytes;
  }
}

TEST(ProgressMeterTest, FormSwitchesAfter41942) {
  // With hundredth 419 the second form runs ahead of the first at these
  // counts: 629 gives 1 % by the first form and 2 % by the second, 41731
  // gives 99 % and 100 %.
  struct Case {
    std::uint32_t expectedBytes;
    std::uint32_t doneBytes;
    std::uint32_t percent;
  };
  const Case cases[] = {
      {41942, 629, 1},  {41942, 41731, 99},   // doneBytes * 200 / expectedBytes
      {41943, 629, 2},  {41943, 41731, 100},  // doneBytes * 2 / hundredth
      {41942, 628, 1},  {41943, 628, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentAfter(c.expectedBytes, c.doneBytes), c.percent)
        << c.doneBytes << " of " << c.expectedBytes;
  }
}

TEST(ProgressMeterTest, ShownOnlyWhenThePercentageChanges) {
  ShownLog log;
  tavo::ProgressMeter meter = MeterWith(1000, log.Report());

  tavo::AddProgress(meter, 1);  // 0 %: nothing shown
  tavo::AddProgress(meter, 3);
  EXPECT_TRUE(log.Percentages().empty());

  tavo::AddProgress(meter, 1);  // 5 bytes: 1 %
  tavo::AddProgress(meter, 2);  // still 1 %
  tavo::AddProgress(meter, 7);  // 14: still 1 %
  EXPECT_EQ(log.Percentages(), std::vector<std::uint32_t>{1});

  tavo::AddProgress(meter, 1);    // 15: 2 %
  tavo::AddProgress(meter, 500);  // 515: 52 %, skipping the ones between
  tavo::AddProgress(meter, 0);
  tavo::AddProgress(meter, 485);  // 1000: 100 %
  EXPECT_EQ(log.Percentages(), (std::vector<std::uint32_t>{1, 2, 52, 100}));
  EXPECT_EQ(meter.doneBytes, 1000u);
  EXPECT_EQ(meter.lastPercent, 100u);
}

TEST(ProgressMeterTest, ByteByByteRunSetsEachPercentageOnce) {
  ShownLog log;
  tavo::ProgressMeter meter;
  tavo::SetUpMeter(meter, tavo::ExtractionWork(26000), log.Report());  // 51948 bytes: the second form
  for (std::uint32_t i = 0; i < meter.expectedBytes; ++i) tavo::AddProgress(meter, 1);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t p = 1; p <= 100; ++p) expected.push_back(p);
  EXPECT_EQ(log.Percentages(), expected);
}

// An image of the given size counted as the worker does: the unpacked image
// in ranges, then the files (the image without its header) in 64 KiB pieces.
void RunWholeImage(std::uint32_t unpackedSize) {
  ShownLog log;
  tavo::ProgressMeter meter;
  tavo::SetUpMeter(meter, tavo::ExtractionWork(unpackedSize), log.Report());
  ASSERT_EQ(meter.expectedBytes, 2 * unpackedSize - 52);

  std::uint32_t previous = 0;
  auto feed = [&](std::uint32_t total, std::uint32_t piece) {
    while (total > 0) {
      const std::uint32_t step = total < piece ? total : piece;
      tavo::AddProgress(meter, step);
      total -= step;
      ASSERT_LE(meter.lastPercent, 100u) << "at " << meter.doneBytes;
      ASSERT_GE(meter.lastPercent, previous) << "at " << meter.doneBytes;
      previous = meter.lastPercent;
    }
  };
  feed(unpackedSize, 0x40000);
  feed(unpackedSize - 52, tavo::kWritePiece);
  EXPECT_EQ(meter.doneBytes, meter.expectedBytes);
  EXPECT_EQ(meter.lastPercent, 100u);
  EXPECT_EQ(log.Shown(), 100u);
  const auto shown = log.Percentages();
  EXPECT_EQ(shown.size(), 100u);  // 1..100, each once
}

TEST(ProgressMeterTest, LargeImagesReachExactlyOneHundred) {
  // Past 1 GiB the count doubled no longer fits 32 bits.
  for (const std::uint32_t unpackedSize : {0x60000000u /* 1.5 GiB */, 0x7FFFFFFFu, 0x40000001u}) {
    SCOPED_TRACE(unpackedSize);
    RunWholeImage(unpackedSize);
  }
}

TEST(ProgressMeterTest, UnpackedSizesTheMeterAccepts) {
  struct Case {
    std::uint64_t size;
    bool fits;
  };
  const Case cases[] = {
      {0, false},          {51, false},         {52, true},
      {14034141, true},    {0x7FFFFFFF, true},  {0x80000000u, false},
      {0xFFFFFFFFu, false}, {0x100000034ull, false},  // 52 above 4 GiB must not pass
  };
  for (const Case& c : cases) EXPECT_EQ(tavo::UnpackedSizeFits(c.size), c.fits) << c.size;
}

}  // namespace
