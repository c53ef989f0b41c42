// The corruption campaign: a real payload of several MB and several files,
// damaged in thousands of seeded ways (a byte changed, a bit flipped, cut
// short, extended, two blocks swapped), each case run through the decoder
// and the extraction into a scratch folder. Every case must end within a
// bounded time and without a crash, and either report the data error or
// leave only files byte-identical to the originals, never anything outside
// the target folder. Each case runs in a child process, so that a crash or
// a hang is counted instead of ending the campaign.
//
// The count defaults to a size that keeps the unit tests short; for the long
// run set TAVO_CAMPAIGN_CASES (e.g. 10000) and optionally TAVO_CAMPAIGN_SEED,
// and run only this test (scripts/corruption-campaign.sh).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "packer/compress.h"
#include "packer/image_builder.h"
#include "payload/extract_entries.h"
#include "payload/image_format.h"
#include "progress/progress_meter.h"
#include "test_support.h"
#include "unpack/unpack_payload.h"

namespace {

namespace fs = std::filesystem;
using tavo_test::Bytes;

constexpr int kDefaultCases = 250;
constexpr unsigned kCaseSeconds = 30;  // a case running longer counts as a hang

// Exit codes of a case's child process.
enum ChildExit { kCompleted = 10, kDataError = 11, kWriteError = 12, kOther = 13 };

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Words in a repeating but irregular order: compresses like real text.
Bytes TextLike(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"the ", "installer ", "writes ", "every ", "file ",
                                       "into ", "its ", "folder, ", "then ", "starts ",
                                       "setup. ", "Data ", "damaged ", "in ", "transit\r\n"};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const char* word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(size);
  return bytes;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Two interleaved slowly changing channels, coded in multimedia blocks.
Bytes Wave(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double t = static_cast<double>(i / 2);
    bytes[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(t / (i % 2 ? 37.0 : 23.0)));
  }
  return bytes;
}

struct Campaign {
  std::vector<tavo::packer::ImageFile> files;
  std::uint32_t unpackedSize = 0;
  Bytes stored;  // the stored packed bytes
};

const Campaign& TheCampaign() {
  static const Campaign campaign = [] {
    Campaign c;
    c.files = {
        {"Setup.exe", tavo_test::PatternBytes(180000, 11)},
        {"Setup.cfg", TextLike(300, 1)},
        {"docs\\manual.txt", TextLike(1200000, 2)},
        {"data\\table.bin", tavo_test::PatternBytes(700000, 3)},
        {"data\\noise.bin", Noise(400000, 4)},
        {"data\\zeros.bin", Bytes(300000, 0)},
        {"media\\sound.raw", Wave(500000)},
        {"empty.txt", {}},
        {"data\\deeper\\small.txt", TextLike(77, 5)},
    };
    const Bytes image = tavo::packer::BuildImage(c.files);
    c.unpackedSize = static_cast<std::uint32_t>(image.size());

    tavo::packer::CompressOptions options;
    // The sound file's data, found through the table, in two-channel blocks.
    tavo::ImageHeader header;
    if (tavo::CheckImageHeader(image.data(), c.unpackedSize, header) == tavo::ImageFault::None) {
      tavo::EntryWalk walk = tavo::StartEntryWalk(image.data(), c.unpackedSize, header);
      tavo::ImageEntry entry;
      bool atEnd = false;
      while (tavo::NextEntry(walk, entry, atEnd) == tavo::ImageFault::None && !atEnd) {
        if (std::string(entry.name) == "media\\sound.raw")
          options.audio.push_back({entry.dataOffset, entry.dataOffset + entry.dataSize, 2});
      }
    }
    c.stored = tavo::packer::CompressImage(image.data(), image.size(), options);
    return c;
  }();
  return campaign;
}

enum class Damage { Byte, Bit, Truncate, Extend, SwapBlocks };
constexpr int kDamageKinds = 5;
const char* const kDamageNames[kDamageKinds] = {"byte", "bit", "truncate", "extend", "swap"};

Bytes Damaged(const Bytes& stored, Damage damage, std::mt19937_64& random) {
  Bytes bytes = stored;
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  switch (damage) {
    case Damage::Byte:
      bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1 + below(255));
      break;
    case Damage::Bit:
      bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      break;
    case Damage::Truncate:
      bytes.resize(below(bytes.size()));
      break;
    case Damage::Extend: {
      const std::size_t extra = 1 + below(4096);
      for (std::size_t i = 0; i < extra; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
      break;
    }
    case Damage::SwapBlocks: {
      const std::size_t length = 1 + below(std::min<std::size_t>(4096, bytes.size() / 2));
      const std::size_t first = below(bytes.size() - 2 * length + 1);
      const std::size_t second = first + length + below(bytes.size() - first - 2 * length + 1);
      std::swap_ranges(bytes.begin() + first, bytes.begin() + first + length,
                       bytes.begin() + second);
      break;
    }
  }
  return bytes;
}

// The child's work: decode and extract; the exit code tells the outcome.
[[noreturn]] void RunCase(const Bytes& packed, std::uint32_t unpackedSize,
                          const std::string& prefix) {
  ::alarm(kCaseSeconds);
  Bytes block(unpackedSize);
  const int decoded = tavo::UnpackPayload(packed.data(), packed.data() + packed.size(),
                                          block.data(), block.data() + block.size());
  // The stub reports a stream the decoder finds damaged as a data error.
  if (decoded == tavo::kUnpackDamaged) ::_exit(kDataError);
  if (decoded != tavo::kUnpackDecoded) ::_exit(kOther);
  const tavo::ExtractReport report =
      tavo::ExtractImageEntries(block.data(), unpackedSize, prefix.c_str(), {});
  switch (report.outcome) {
    case tavo::ExtractOutcome::Completed: ::_exit(kCompleted);
    case tavo::ExtractOutcome::DataError: ::_exit(kDataError);
    case tavo::ExtractOutcome::WriteError: ::_exit(kWriteError);
    case tavo::ExtractOutcome::Stopped:
    case tavo::ExtractOutcome::OutOfMemory: break;
  }
  ::_exit(kOther);
}

struct Counts {
  std::uint64_t cases = 0, detected = 0, identical = 0, crashes = 0, hangs = 0, escapes = 0,
                wrong = 0, other = 0;
  std::uint64_t byKind[kDamageKinds] = {};
  std::vector<std::string> failures;  // reproducible descriptions of the bad cases
};

TEST(CorruptionCampaignTest, EveryDamagedPayloadIsReportedOrExtractedExactly) {
  const Campaign& campaign = TheCampaign();
  const std::uint64_t cases = EnvNumber("TAVO_CAMPAIGN_CASES", kDefaultCases);
  const std::uint64_t seed = EnvNumber("TAVO_CAMPAIGN_SEED", 20240607);

  std::map<std::string, const Bytes*> originals;  // host-relative path -> bytes
  for (const auto& file : campaign.files) {
    std::string name = file.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    originals[name] = &file.data;
  }

  // The target folder is two levels down, so an escape lands where it is seen.
  tavo_test::TempFolder scratch;
  const fs::path outer = scratch.path() / "outer";
  const fs::path work = outer / "work";
  const std::string prefix = scratch.Prefix() + "outer\\work\\";

  // The undamaged payload extracts exactly.
  {
    fs::create_directories(outer);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunCase(campaign.stored, campaign.unpackedSize, prefix);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(kCompleted, WEXITSTATUS(status));
    ASSERT_EQ(originals.size(), tavo_test::ListFiles(work).size());
  }

  Counts counts;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < cases; ++i) {
    std::mt19937_64 random(seed * 1000003u + i);
    const auto kind = static_cast<int>(i % kDamageKinds);
    const Bytes packed = Damaged(campaign.stored, static_cast<Damage>(kind), random);
    const std::string label = "case " + std::to_string(i) + " (" + kDamageNames[kind] +
                              ", seed " + std::to_string(seed) + ")";
    std::error_code ignored;
    fs::remove_all(outer, ignored);
    fs::create_directories(outer);

    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunCase(packed, campaign.unpackedSize, prefix);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    counts.cases += 1;
    counts.byKind[kind] += 1;

    if (WIFSIGNALED(status)) {
      if (WTERMSIG(status) == SIGALRM) {
        counts.hangs += 1;
        counts.failures.push_back(label + ": no end within " + std::to_string(kCaseSeconds) + " s");
      } else {
        counts.crashes += 1;
        counts.failures.push_back(label + ": signal " + std::to_string(WTERMSIG(status)));
      }
      continue;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != kCompleted && code != kDataError) {
      // Sanitizer reports and other exits end up here too.
      counts.crashes += 1;
      counts.failures.push_back(label + ": exit code " + std::to_string(code));
      continue;
    }

    // Only the target folder's contents may exist, each file exactly an original.
    bool escaped = false;
    bool wrong = false;
    std::size_t filesFound = 0;
    for (const auto& item : fs::recursive_directory_iterator(scratch.path())) {
      const fs::path& p = item.path();
      if (p == outer || p == work) continue;
      const fs::path relative = p.lexically_relative(work);
      if (relative.empty() || *relative.begin() == "..") {
        escaped = true;
        counts.failures.push_back(label + ": created " + p.string());
        continue;
      }
      if (!item.is_regular_file()) continue;
      filesFound += 1;
      const auto original = originals.find(relative.generic_string());
      if (original == originals.end() || tavo_test::ReadFileBytes(p) != *original->second) {
        wrong = true;
        counts.failures.push_back(label + ": wrong file " + relative.generic_string());
      }
    }
    if (code == kCompleted && filesFound != originals.size()) {
      wrong = true;
      counts.failures.push_back(label + ": completed with " + std::to_string(filesFound) +
                                " files");
    }
    if (escaped) counts.escapes += 1;
    if (wrong) counts.wrong += 1;
    if (escaped || wrong) continue;
    if (code == kDataError)
      counts.detected += 1;
    else
      counts.identical += 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf(
      "corruption campaign: payload %zu stored bytes, image %u bytes, %zu files, seed %llu\n"
      "  cases %llu (byte %llu, bit %llu, truncate %llu, extend %llu, swap %llu) in %.1f s\n"
      "  detected %llu, identical %llu, crashes %llu, hangs %llu, escapes %llu, wrong files %llu\n",
      campaign.stored.size(), campaign.unpackedSize, campaign.files.size(),
      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(counts.cases),
      static_cast<unsigned long long>(counts.byKind[0]),
      static_cast<unsigned long long>(counts.byKind[1]),
      static_cast<unsigned long long>(counts.byKind[2]),
      static_cast<unsigned long long>(counts.byKind[3]),
      static_cast<unsigned long long>(counts.byKind[4]), seconds,
      static_cast<unsigned long long>(counts.detected),
      static_cast<unsigned long long>(counts.identical),
      static_cast<unsigned long long>(counts.crashes),
      static_cast<unsigned long long>(counts.hangs),
      static_cast<unsigned long long>(counts.escapes),
      static_cast<unsigned long long>(counts.wrong));
  for (std::size_t i = 0; i < counts.failures.size() && i < 20; ++i)
    std::printf("  %s\n", counts.failures[i].c_str());

  EXPECT_EQ(counts.crashes, 0u);
  EXPECT_EQ(counts.hangs, 0u);
  EXPECT_EQ(counts.escapes, 0u);
  EXPECT_EQ(counts.wrong, 0u);
  EXPECT_EQ(counts.detected + counts.identical, counts.cases);
}

}  // namespace
