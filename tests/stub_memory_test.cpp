// The stub's memory during a whole run on the host: an image block the
// system cannot give (a 32-bit installer's address space runs out long
// before the machine's memory), and the payload's pages handed back as the
// decoder reads them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_dialogs.h"
#include "platform/host/host_memory.h"
#include "startup/stub_main.h"
#include "payload_builder.h"
#include "stub_run_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace host = platform::host;
using tavo_test::Bytes;
using tavo_test::PayloadRecord;
using tavo_test::Text;

// Bytes the packer cannot shrink: a linear congruential generator's high bytes.
Bytes Noise(std::size_t count) {
  Bytes bytes(count);
  std::uint32_t state = 0x2468ACEu;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

class StubMemoryTest : public tavo_test::StubRunTest {
 protected:
  void SetUp() override {
    StubRunTest::SetUp();
    host::SetBlockLimit(std::nullopt);
  }
  void TearDown() override {
    StubRunTest::TearDown();
    host::SetBlockLimit(std::nullopt);
  }
};

// The payload may be sound: telling the user it is damaged would send them
// to download it again for nothing.
TEST_F(StubMemoryTest, ImageBlockThatCannotBeHadIsReportedAsMemoryAndStartsNothing) {
  const Bytes record = PayloadRecord({{"Setup.exe", Text("program")}, {"data.bin", Noise(5000)}});
  const std::uint32_t unpacked = tavo::ReadLe32(record.data() + 4);
  struct Case {
    host::Language language;
    const char* text;
  };
  const Case cases[] = {
      {host::Language::English, "Not enough memory to unpack the installation files"},
      {host::Language::German, "Nicht genug Arbeitsspeicher, um die Installationsdateien zu entpacken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetUp();
    host::SetLanguage(c.language);
    host::SetBlockLimit(unpacked - 1);
    EXPECT_EQ(0, Run(record));
    EXPECT_EQ(-1, tavo::LastExtractionResult());
    const auto boxes = host::MessageBoxCalls();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(c.text, boxes[0].text);
    EXPECT_EQ("Tavo! Installer", boxes[0].caption);
    EXPECT_NE(nullptr, boxes[0].owner);  // the dialog's, as the data error's
    const auto windows = host::ProgressWindows();
    ASSERT_EQ(1u, windows.size());
    EXPECT_EQ(host::WindowEnd::ByJob, windows[0].end);
    EXPECT_TRUE(host::ProcessCalls().empty());
    EXPECT_FALSE(fs::exists(work_ / "Setup.exe"));
    TearDown();
  }
}

// Each page of the packed bytes is handed back once, when the decoder has
// read all of it: handing back everything from the start on every piece
// made the work grow with the square of the payload's size.
TEST_F(StubMemoryTest, PayloadPagesAreHandedBackOnceEachAsTheyAreRead) {
  // Noise keeps the packed stream as long as the files: some twenty pieces.
  const Bytes big = Noise(1300 * 1000);
  host::TakeReleasedPageBytes();
  EXPECT_EQ(0, Run(PayloadRecord({{"Setup.exe", Text("program")}, {"big.bin", big}})));
  EXPECT_EQ(1, tavo::LastExtractionResult());
  const std::uint64_t released = host::TakeReleasedPageBytes();

  // The pages wholly inside the packed bytes, where the run found them.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto packed = reinterpret_cast<std::uintptr_t>(record_.data() + 8);
  const auto packedEnd = reinterpret_cast<std::uintptr_t>(record_.data() + record_.size());
  ASSERT_GT(packedEnd - packed, 16 * 65536u);
  const std::uint64_t wholePages = packedEnd / page * page - (packed + page - 1) / page * page;
  EXPECT_LE(released, wholePages);
  EXPECT_GE(released + host::kPagesHeldBackBytes + page, wholePages);
  EXPECT_EQ(big, tavo_test::ReadFileBytes(work_ / "big.bin"));
}

}  // namespace
