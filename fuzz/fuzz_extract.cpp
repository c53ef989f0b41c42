// The whole extract path into a scratch folder: optionally the decoder,
// then the image checks and the file writing. Nothing may ever be created
// outside the work folder; every run starts from an empty one.
//
// Input: one mode byte, then either an image (mode bit 0 clear) or a payload
// record (bit 0 set: packed size, unpacked size, packed bytes; the unpacked
// size is bounded to keep runs short). With mode bit 1 set the harness
// recomputes the checksums of the image before extracting it, so that the
// fuzzer reaches the names, the layout and the file writing rather than
// stopping at the checksums.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "payload/extract_entries.h"
#include "payload/format_constants.h"
#include "payload/image_crc.h"
#include "payload/image_format.h"
#include "unpack/unpack_payload.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kMaxUnpacked = 4u << 20;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_extract: %s\n", what);
    std::abort();
  }
}

struct Scratch {
  fs::path root;   // nothing may appear here but outer
  fs::path outer;  // nothing may appear here but work
  fs::path work;
  std::string prefix;  // work in the stub's spelling, with a trailing backslash
};

const Scratch& TheScratch() {
  static const Scratch scratch = [] {
    std::string pattern = (fs::temp_directory_path() / "tavo_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    Scratch s;
    s.root = pattern;
    s.outer = s.root / "outer";
    s.work = s.outer / "work";
    fs::create_directories(s.outer);
    std::string text = s.work.string();
    for (char& c : text)
      if (c == '/') c = '\\';
    s.prefix = text + '\\';
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(TheScratch().root, ignored);
    });
    return s;
  }();
  return scratch;
}

bool IsBelow(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

void Reseal(std::vector<std::uint8_t>& image) {
  if (image.size() < tavo::kImageHeaderSize) return;
  const auto size = static_cast<std::uint64_t>(image.size());
  std::uint8_t* b = image.data();
  const std::uint32_t tableSize = tavo::ReadLe32(b + tavo::kTableSizeOffset);
  const std::uint32_t tableOffset = tavo::ReadLe32(b + tavo::kTableOffsetOffset);
  const std::uint32_t dataEnd = tavo::ReadLe32(b + tavo::kDataEndOffset);
  const std::uint64_t tableEnd = std::uint64_t{tableOffset} + tableSize;
  if (tableEnd <= size) {
    for (std::uint64_t pos = tableOffset; pos + 4 <= tableEnd;) {
      const std::uint32_t nameArea = tavo::ReadLe32(b + pos);
      if (nameArea == 0 || pos + tavo::kEntryFixedSize + nameArea > tableEnd) break;
      const std::uint32_t dataSize = tavo::ReadLe32(b + pos + tavo::kEntryDataSize);
      const std::uint32_t dataOffset = tavo::ReadLe32(b + pos + tavo::kEntryDataOffset);
      if (std::uint64_t{dataOffset} + dataSize <= std::min<std::uint64_t>(dataEnd, size))
        tavo::WriteLe32(b + pos + tavo::kEntryDataCrc,
                        tavo::UpdateCrc(b + dataOffset, dataSize, tavo::ImageCrcSeed));
      pos += tavo::kEntryFixedSize + nameArea;
    }
    tavo::WriteLe32(b + tavo::kTableCrcOffset,
                    tavo::UpdateCrc(b + tableOffset, tableSize, tavo::ImageCrcSeed));
  }
  tavo::WriteLe32(b + tavo::kHeaderCrcOffset,
                  tavo::UpdateCrc(b + 4, tavo::kImageHeaderSize - 4, tavo::ImageCrcSeed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (16u << 20)) return 0;
  const Scratch& scratch = TheScratch();
  const std::uint8_t mode = data[0];
  ++data;
  --size;

  std::vector<std::uint8_t> image;
  if (mode & 1) {
    if (size < 8) return 0;
    const std::uint32_t unpacked = tavo::ReadLe32(data + 4);
    if (unpacked > kMaxUnpacked) return 0;
    std::vector<std::uint8_t> packed(data + 8, data + size);
    // The stub never hands the decoder a null range (it refuses images below
    // the header size first); reserving keeps both pointers real.
    packed.reserve(packed.size() + 1);
    image.reserve(std::size_t{unpacked} + 1);
    image.resize(unpacked);
    // The stub extracts nothing from a stream the decoder finds damaged.
    if (tavo::UnpackPayload(packed.data(), packed.data() + packed.size(), image.data(),
                            image.data() + image.size()) != tavo::kUnpackDecoded)
      return 0;
  } else {
    image.assign(data, data + size);
  }
  if (mode & 2) Reseal(image);

  std::error_code error;
  fs::remove_all(scratch.work, error);
  Require(!error, "cannot empty the work folder");

  const tavo::ExtractReport report = tavo::ExtractImageEntries(
      image.data(), static_cast<std::uint32_t>(image.size()), scratch.prefix.c_str(), {},
      [&](const tavo::ImageEntry& entry, const char* path) {
        std::string host = path;
        for (char& c : host)
          if (c == '\\') c = '/';
        Require(IsBelow(host, scratch.work), "a file was written outside the work folder");
        Require(tavo::IsSafeEntryName(entry.name), "an unsafe name was written");
        return true;
      });
  Require(report.outcome != tavo::ExtractOutcome::Stopped, "stopped without being asked");

  // Whatever ended the run, the scratch folder holds outer and the work
  // folder's contents, nothing else.
  for (const auto& item : fs::recursive_directory_iterator(scratch.root)) {
    const fs::path& p = item.path();
    Require(p == scratch.outer || p == scratch.work || IsBelow(p, scratch.work),
            "something was created outside the work folder");
    Require(!item.is_symlink(), "a link was created");
  }
  return 0;
}
