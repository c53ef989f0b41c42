// Small helpers shared by the tests: whole-file reading, a scratch folder
// under /tmp, and a builder for small valid images in memory.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "payload/format_constants.h"
#include "payload/image_crc.h"
#include "payload/image_format.h"

namespace tavo_test {

// Counts the bytes reported as progress; passed where a ProgressReport goes.
struct ByteCount {
  std::uint32_t total = 0;
  void operator()(std::uint32_t bytes) { total += bytes; }
};

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Bytes 0, 1, 2, ... mixed so that neighbouring files differ.
inline Bytes PatternBytes(std::size_t count, std::uint8_t salt = 0) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 131u + (i >> 8) * 7u + salt) & 0xFF);
  return bytes;
}

// A fresh folder /tmp/tavo_test_XXXXXX, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/tavo_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The folder in the stub's spelling: backslashes, with a trailing one.
  std::string Prefix() const {
    std::string text = path_.string();
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
    return text + '\\';
  }

 private:
  std::filesystem::path path_;
};

// Every regular file below root, keyed by its path relative to root with '/'.
inline std::vector<std::pair<std::string, Bytes>> ListFiles(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file())
      files.emplace_back(item.path().lexically_relative(root).generic_string(),
                         ReadFileBytes(item.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The files a golden case must extract to: its NAME.files folder, or, where
// the case carries none, the entries of its exact NAME.image read directly
// (offsets and sizes from the fixed layout, no checks), so the expectation
// never comes from the code under test.
inline std::vector<std::pair<std::string, Bytes>> GoldenFiles(const std::filesystem::path& golden,
                                                              const std::string& name) {
  const std::filesystem::path folder = golden / (name + ".files");
  if (std::filesystem::is_directory(folder)) return ListFiles(folder);
  const Bytes image = ReadFileBytes(golden / (name + ".image"));
  auto word = [&image](std::size_t at) {
    return std::uint32_t{image.at(at)} | std::uint32_t{image.at(at + 1)} << 8 |
           std::uint32_t{image.at(at + 2)} << 16 | std::uint32_t{image.at(at + 3)} << 24;
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (std::size_t at = word(36); word(at) != 0; at += 24 + word(at)) {
    std::string entryName(reinterpret_cast<const char*>(&image.at(at + 24)));
    std::replace(entryName.begin(), entryName.end(), '\\', '/');
    const std::size_t offset = word(at + 12);
    files.emplace_back(entryName, Bytes(image.begin() + offset, image.begin() + offset + word(at + 8)));
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline std::uint32_t ImageCrc(const std::uint8_t* data, std::size_t count) {
  return tavo::UpdateCrc(data, count, tavo::ImageCrcSeed);
}

struct TestEntry {
  std::string name;
  Bytes data;
};

// A built image and where its parts lie.
struct TestImage {
  Bytes bytes;
  std::uint32_t tableOffset = 0;
  std::uint32_t tableSize = 0;  // through the terminator word
  std::vector<std::uint32_t> entryPositions;
  std::vector<std::uint32_t> dataOffsets;

  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
  std::uint32_t Word(std::uint32_t offset) const { return tavo::ReadLe32(bytes.data() + offset); }
  void SetWord(std::uint32_t offset, std::uint32_t value) {
    tavo::WriteLe32(bytes.data() + offset, value);
  }
};

// Recomputes headerCrc over bytes 4..51 as they stand.
inline void SealHeader(Bytes& image) {
  tavo::WriteLe32(image.data() + tavo::kHeaderCrcOffset,
                  ImageCrc(image.data() + 4, tavo::kImageHeaderSize - 4));
}

// Recomputes tableCrc from the header's table fields, then headerCrc.
inline void SealTableAndHeader(Bytes& image) {
  const std::uint32_t size = tavo::ReadLe32(image.data() + tavo::kTableSizeOffset);
  const std::uint32_t offset = tavo::ReadLe32(image.data() + tavo::kTableOffsetOffset);
  tavo::WriteLe32(image.data() + tavo::kTableCrcOffset, ImageCrc(image.data() + offset, size));
  SealHeader(image);
}

// Header (signature, checksums), the table (each entry's fixed part and its
// 0-terminated name, then the terminator word), then every entry's data in
// table order; dataEnd is the end of the image.
inline TestImage BuildTestImage(const std::vector<TestEntry>& entries) {
  TestImage image;
  image.tableOffset = tavo::kImageHeaderSize;
  std::uint32_t tableSize = 4;
  for (const auto& entry : entries)
    tableSize += tavo::kEntryFixedSize + static_cast<std::uint32_t>(entry.name.size()) + 1;
  image.tableSize = tableSize;

  Bytes& b = image.bytes;
  b.assign(tavo::kImageHeaderSize + tableSize, 0);
  std::copy(std::begin(tavo::kImageSignature), std::end(tavo::kImageSignature),
            b.begin() + tavo::kImageSignatureOffset);

  std::uint32_t position = image.tableOffset;
  for (const auto& entry : entries) {
    const auto dataOffset = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), entry.data.begin(), entry.data.end());
    std::uint8_t* p = b.data() + position;
    const auto nameArea = static_cast<std::uint32_t>(entry.name.size()) + 1;
    tavo::WriteLe32(p + tavo::kEntryNameAreaSize, nameArea);
    tavo::WriteLe32(p + tavo::kEntryDataCrc, ImageCrc(entry.data.data(), entry.data.size()));
    tavo::WriteLe32(p + tavo::kEntryDataSize, static_cast<std::uint32_t>(entry.data.size()));
    tavo::WriteLe32(p + tavo::kEntryDataOffset, dataOffset);
    tavo::WriteLe32(p + 16, 0xA5A5A5A5u);  // the two free words hold something
    tavo::WriteLe32(p + 20, 0x5A5A5A5Au);
    std::copy(entry.name.begin(), entry.name.end(), p + tavo::kEntryFixedSize);
    image.entryPositions.push_back(position);
    image.dataOffsets.push_back(dataOffset);
    position += tavo::kEntryFixedSize + nameArea;
  }
  // The terminator word at position is already 0.

  tavo::WriteLe32(b.data() + tavo::kTableSizeOffset, tableSize);
  tavo::WriteLe32(b.data() + tavo::kTableOffsetOffset, image.tableOffset);
  tavo::WriteLe32(b.data() + tavo::kDataEndOffset, static_cast<std::uint32_t>(b.size()));
  SealTableAndHeader(b);
  return image;
}

// Three files, one in a folder and one empty: small enough to damage byte by byte.
inline std::vector<TestEntry> SmallEntries() {
  return {
      {"readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
      {"bin\\tool.dat", PatternBytes(19, 3)},
      {"empty.txt", {}},
      {"bin\\sub\\last.bin", PatternBytes(9, 77)},
  };
}

// A Windows program's header checksum computed the plain way, apart from
// the packer's: every 16-bit word summed in 64 bits, the CheckSum field left
// out, folded at the end, plus the length.
inline std::uint32_t PeChecksumApart(const Bytes& file, std::size_t checkSumOffset) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    if (i >= checkSumOffset && i < checkSumOffset + 4) continue;
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file.size());
}

}  // namespace tavo_test
