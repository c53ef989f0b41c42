// End-to-end tests of the tavopack command: each case runs the built tool as
// a user would, with stdout and stderr captured to files, and judges its exit
// code, its messages and the files it leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "payload/image_format.h"
#include "payload_builder.h"
#include "test_support.h"
#include "unpack/unpack_payload.h"

namespace {

namespace fs = std::filesystem;
using tavo_test::Bytes;
using tavo_test::ReadFileBytes;
using tavo_test::WriteFileBytes;

const fs::path kGolden = TAVO_GOLDEN_DIR;

// The golden cases that must decode and extract.
const char* const kGoodGoldenCases[] = {"one_small_text", "nested_folders", "texts",
                                        "wav_mm2",        "many_tables_keep", "big_wrap"};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Writes a file, creating its folders first.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Host path (slashes) of an entry name (backslashes).
std::string HostName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Deterministic noise: a 32-bit linear congruential generator's high bytes.
void AppendNoise(Bytes& bytes, std::size_t count, std::uint32_t& state) {
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes.push_back(static_cast<std::uint8_t>(state >> 24));
  }
}

// Over 2 MiB in 64 KiB pieces that take turns: repeated text, noise, a run of
// zeros, a slowly changing pattern. The window wraps, and the packer meets
// both long matches and stretches it cannot shrink.
Bytes MixedBinary() {
  const std::size_t piece = 64 * 1024;
  const std::string text = "Tasks done: 17 of 42. Next review on Monday, 09:30. ";
  std::uint32_t state = 0x1234567u;
  Bytes bytes;
  for (int i = 0; bytes.size() < 2 * 1024 * 1024 + 12345; ++i) {
    switch (i % 4) {
      case 0:
        for (std::size_t n = 0; n < piece; ++n) bytes.push_back(static_cast<std::uint8_t>(text[n % text.size()]));
        break;
      case 1:
        AppendNoise(bytes, piece, state);
        break;
      case 2:
        bytes.insert(bytes.end(), piece, 0);
        break;
      default: {
        const Bytes pattern = tavo_test::PatternBytes(piece, static_cast<std::uint8_t>(i));
        bytes.insert(bytes.end(), pattern.begin(), pattern.end());
      }
    }
  }
  bytes.resize(2 * 1024 * 1024 + 12345);
  return bytes;
}

// One entry of an unpacked image, read straight from its table.
struct RawEntry {
  std::string name;
  Bytes data;
};

std::vector<RawEntry> ReadEntries(const Bytes& image) {
  std::vector<RawEntry> entries;
  std::uint32_t position = tavo::ReadLe32(image.data() + tavo::kTableOffsetOffset);
  while (true) {
    const std::uint32_t nameArea = tavo::ReadLe32(image.data() + position);
    if (nameArea == 0) break;
    const std::uint8_t* entry = image.data() + position;
    const std::uint32_t size = tavo::ReadLe32(entry + tavo::kEntryDataSize);
    const std::uint32_t offset = tavo::ReadLe32(entry + tavo::kEntryDataOffset);
    RawEntry raw;
    raw.name = reinterpret_cast<const char*>(entry + tavo::kEntryFixedSize);
    raw.data.assign(image.begin() + offset, image.begin() + offset + size);
    entries.push_back(std::move(raw));
    position += tavo::kEntryFixedSize + nameArea;
  }
  return entries;
}

// The image of a payload file, decoded in process by the stub's decompressor.
Bytes DecodePayloadFile(const fs::path& path) {
  const Bytes payload = ReadFileBytes(path);
  Bytes image(tavo::ReadLe32(payload.data() + 4));
  tavo::UnpackPayload(payload.data() + 8, payload.data() + payload.size(), image.data(),
                      image.data() + image.size());
  return image;
}

class TavopackCliTest : public ::testing::Test {
 protected:
  // Runs the tool with the given arguments, stdin empty.
  RunResult Run(const std::vector<std::string>& args) {
    const fs::path outPath = logs_.path() / "stdout";
    const fs::path errPath = logs_.path() / "stderr";
    // "--no-compiler-path" first runs the tool with a PATH that holds no
    // compiler, assembler or linker.
    std::string command = ShellQuote(TAVOPACK_PATH);
    std::size_t first = 0;
    if (!args.empty() && args[0] == "--no-compiler-path") {
      command = "env PATH=" + ShellQuote(logs_.path().string()) + " " + command;
      first = 1;
    }
    for (std::size_t i = first; i < args.size(); ++i) command += " " + ShellQuote(args[i]);
    command += " </dev/null >" + ShellQuote(outPath.string()) + " 2>" + ShellQuote(errPath.string());
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
  }

  fs::path Path(const std::string& relative) const { return temp_.path() / relative; }

  // A product folder with the two leading files, text, an empty file, a
  // large mixed binary and nested folders; returns its entries' names in
  // the default order. "About.txt" sorts before both leading files.
  std::vector<std::string> MakeProduct(const fs::path& root) {
    WriteText(root / "Setup.cfg", "# test configuration\nNO_REBOOT\n");
    WriteText(root / "About.txt", "Version 2.0\n");
    WriteBytes(root / "Setup.exe", tavo_test::PatternBytes(5000, 9));
    WriteText(root / "readme.txt", "Read me first.\nThe second line.\n");
    WriteText(root / "empty.txt", "");
    WriteBytes(root / "bin" / "big.dat", MixedBinary());
    WriteText(root / "docs" / "en" / "guide.txt", std::string(3000, 'g') + "\nend\n");
    WriteText(root / "docs" / "de" / "guide.txt", "Anleitung\n");
    WriteBytes(root / "docs" / "logo.bin", tavo_test::PatternBytes(777, 5));
    // The default order: by kind (big.dat starts like text), extension, name.
    return {"Setup.cfg",          "Setup.exe", "bin\\big.dat", "About.txt", "docs\\de\\guide.txt",
            "docs\\en\\guide.txt", "empty.txt", "readme.txt", "docs\\logo.bin"};
  }

  tavo_test::TempFolder temp_;
  tavo_test::TempFolder logs_;
};

TEST_F(TavopackCliTest, PackedFolderExtractsToIdenticalFilesAtEveryLevel) {
  const fs::path product = Path("product");
  MakeProduct(product);
  const auto original = tavo_test::ListFiles(product);

  const std::vector<std::vector<std::string>> levelArgs = {{}, {"--level", "1"}, {"--level", "9"}};
  for (std::size_t i = 0; i < levelArgs.size(); ++i) {
    SCOPED_TRACE("level arguments #" + std::to_string(i));
    const fs::path payload = Path("p" + std::to_string(i) + ".payload");
    std::vector<std::string> pack = {"pack", product.string(), "-o", payload.string()};
    pack.insert(pack.end(), levelArgs[i].begin(), levelArgs[i].end());
    const RunResult packed = Run(pack);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(Lines(packed.out).size(), 1u) << "one summary line: " << packed.out;

    const Bytes bytes = ReadFileBytes(payload);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(tavo::ReadLe32(bytes.data()), bytes.size() - 8) << "recorded packed size";

    // The target folder does not exist yet: extract creates it.
    const fs::path target = Path("out" + std::to_string(i));
    const RunResult extracted = Run({"extract", payload.string(), "-C", target.string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(tavo_test::ListFiles(target), original);
    EXPECT_TRUE(fs::is_regular_file(target / "empty.txt"));
  }
}

TEST_F(TavopackCliTest, PackingTheSameFolderTwiceGivesIdenticalBytes) {
  const fs::path product = Path("product");
  MakeProduct(product);
  for (const char* name : {"a.payload", "b.payload"}) {
    const RunResult packed = Run({"pack", product.string(), "-o", Path(name).string(), "--quiet"});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
  }
  EXPECT_TRUE(ReadFileBytes(Path("a.payload")) == ReadFileBytes(Path("b.payload")));
}

TEST_F(TavopackCliTest, ListShowsEveryEntryInPackOrderWithSizeAndOk) {
  const fs::path product = Path("product");
  const std::vector<std::string> defaultOrder = MakeProduct(product);
  const auto files = tavo_test::ListFiles(product);

  // Default order, and an explicit first name ahead of the two leading files.
  std::vector<std::string> readmeFirst = {"readme.txt"};
  for (const std::string& name : defaultOrder)
    if (name != "readme.txt") readmeFirst.push_back(name);
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, defaultOrder},
      {{"--first", "readme.txt"}, readmeFirst},
  };

  for (const auto& [extraArgs, order] : cases) {
    SCOPED_TRACE(extraArgs.empty() ? "default order" : "--first readme.txt");
    const fs::path payload = Path("product.payload");
    std::vector<std::string> pack = {"pack", product.string(), "-o", payload.string(), "--quiet"};
    pack.insert(pack.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_EQ(Run(pack).exitCode, 0);

    const RunResult listed = Run({"list", payload.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> lines = Lines(listed.out);
    std::size_t previousLine = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
      const std::string& name = order[n];
      SCOPED_TRACE(name);
      std::size_t found = lines.size();
      for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::vector<std::string> words = Words(lines[l]);
        if (!words.empty() && words.back() == name) found = l;
      }
      ASSERT_LT(found, lines.size()) << "no line ends with the name:\n" << listed.out;
      if (n > 0) {
        EXPECT_GT(found, previousLine) << "out of pack order:\n" << listed.out;
      }
      previousLine = found;

      std::size_t size = 0;
      for (const auto& [path, data] : files)
        if (path == HostName(name)) size = data.size();
      const std::vector<std::string> words = Words(lines[found]);
      EXPECT_NE(std::find(words.begin(), words.end(), "ok"), words.end()) << lines[found];
      EXPECT_NE(std::find(words.begin(), words.end(), std::to_string(size)), words.end())
          << "size " << size << " missing: " << lines[found];
    }
  }
}

TEST_F(TavopackCliTest, UnpackAndExtractReproduceGoldenPayloads) {
  for (const char* name : kGoodGoldenCases) {
    SCOPED_TRACE(name);
    const fs::path payload = kGolden / (std::string(name) + ".payload");

    const fs::path image = Path(std::string(name) + ".image");
    const RunResult unpacked = Run({"unpack", payload.string(), "-o", image.string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(ReadFileBytes(image) == ReadFileBytes(kGolden / (std::string(name) + ".image")))
        << "unpacked image differs from the golden image";

    const RunResult listed = Run({"list", payload.string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;

    const fs::path target = Path(std::string(name) + ".out");
    const RunResult extracted = Run({"extract", payload.string(), "-C", target.string()});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(tavo_test::ListFiles(target),
              tavo_test::GoldenFiles(kGolden, name));
  }
}

// unpack writes the image out while decoding goes on. Whatever the image's
// size and wherever it goes (a new file, a longer file it replaces, the
// payload itself), the file holds exactly the image the decoder gives in
// memory, down to the zeros after the point where a cut-short payload ends.
TEST_F(TavopackCliTest, UnpackWritesExactlyTheDecodedImage) {
  const fs::path product = Path("product");
  MakeProduct(product);
  const fs::path big = Path("big.payload");
  ASSERT_EQ(Run({"pack", product.string(), "-o", big.string(), "--quiet"}).exitCode, 0);
  Bytes cut = ReadFileBytes(big);
  cut.resize(8 + (cut.size() - 8) / 2);
  tavo::WriteLe32(cut.data(), static_cast<std::uint32_t>(cut.size() - 8));
  WriteFileBytes(Path("cut.payload"), cut);
  WriteFileBytes(Path("longer.image"), Bytes(5 * 1024 * 1024, 0xAA));
  fs::copy_file(big, Path("self.payload"));

  struct Case {
    const char* name;
    fs::path payload;
    fs::path output;
  };
  const std::vector<Case> cases = {
      {"small image", kGolden / "one_small_text.payload", Path("small.image")},
      {"image over 2 MiB", big, Path("big.image")},
      {"replacing a longer file", big, Path("longer.image")},
      {"cut-short payload", Path("cut.payload"), Path("cut.image")},
      {"onto the payload itself", Path("self.payload"), Path("self.payload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes expected = DecodePayloadFile(c.payload);
    const RunResult unpacked = Run({"unpack", c.payload.string(), "-o", c.output.string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(ReadFileBytes(c.output) == expected);
  }
}

TEST_F(TavopackCliTest, DamagedDataStopsExtractionAfterTheEarlierFiles) {
  const fs::path payload = kGolden / "dmg_data_crc.payload";
  const Bytes image = DecodePayloadFile(payload);
  const std::vector<RawEntry> entries = ReadEntries(image);
  ASSERT_GE(entries.size(), 3u);
  const std::string& damagedName = entries[2].name;

  // unpack makes no checks: it hands over the damaged image as decoded.
  const RunResult unpacked = Run({"unpack", payload.string(), "-o", Path("dmg.image").string()});
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
  EXPECT_TRUE(ReadFileBytes(Path("dmg.image")) == image);

  const fs::path target = Path("out");
  const RunResult extracted = Run({"extract", payload.string(), "-C", target.string()});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_TRUE(Contains(extracted.err, damagedName) || Contains(extracted.err, HostName(damagedName)))
      << "the message should name the entry: " << extracted.err;

  std::vector<std::pair<std::string, Bytes>> expected = {
      {HostName(entries[0].name), entries[0].data}, {HostName(entries[1].name), entries[1].data}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tavo_test::ListFiles(target), expected);

  const RunResult listed = Run({"list", payload.string()});
  EXPECT_EQ(listed.exitCode, 1);
  for (const std::string& line : Lines(listed.out)) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    const bool isOk = std::find(words.begin(), words.end(), "ok") != words.end();
    if (words.back() == entries[0].name || words.back() == entries[1].name) {
      EXPECT_TRUE(isOk) << line;
    }
    if (words.back() == damagedName) {
      EXPECT_FALSE(isOk) << line;
    }
  }
}

TEST_F(TavopackCliTest, DamagedHeaderWritesNothing) {
  const fs::path payload = kGolden / "dmg_signature_nul.payload";
  const fs::path target = Path("out");
  const RunResult extracted = Run({"extract", payload.string(), "-C", target.string()});
  EXPECT_EQ(extracted.exitCode, 1);
  EXPECT_FALSE(extracted.err.empty());
  if (fs::exists(target)) {
    EXPECT_TRUE(tavo_test::ListFiles(target).empty());
  }

  const RunResult listed = Run({"list", payload.string()});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_FALSE(listed.err.empty());
}

TEST_F(TavopackCliTest, InputsThatAreNotPayloadsAreRefusedByEveryReader) {
  const Bytes good = ReadFileBytes(kGolden / "one_small_text.payload");
  auto withUnpackedSize = [&](std::uint32_t size) {
    Bytes bytes = good;
    tavo::WriteLe32(bytes.data() + 4, size);
    return bytes;
  };
  Bytes longer = good;
  longer.push_back(0);

  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty", {}},
      {"seven_bytes", Bytes(good.begin(), good.begin() + 7)},
      {"packed_size_short_of_bytes", longer},
      {"unpacked_size_51", withUnpackedSize(51)},
      {"unpacked_size_2GiB", withUnpackedSize(0x80000000u)},
  };
  std::vector<std::string> inputs = {Path("missing.payload").string(), temp_.path().string()};
  for (const auto& [name, bytes] : files) {
    WriteFileBytes(Path(name), bytes);
    inputs.push_back(Path(name).string());
  }

  for (const std::string& input : inputs) {
    const std::vector<std::vector<std::string>> commands = {
        {"list", input},
        {"unpack", input, "-o", Path("image").string()},
        {"extract", input, "-C", Path("out").string()},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + " " + input);
      const RunResult result = Run(command);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
    }
    EXPECT_FALSE(fs::exists(Path("out")) && !tavo_test::ListFiles(Path("out")).empty());
  }
}

TEST_F(TavopackCliTest, OutputsThatCannotBeWrittenAreReported) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.cfg", "NO_REBOOT\n");
  const fs::path payload = Path("good.payload");
  ASSERT_EQ(Run({"pack", product.string(), "-o", payload.string(), "--quiet"}).exitCode, 0);
  WriteText(Path("plain_file"), "not a folder");
  fs::create_directories(Path("a_folder"));

  const std::vector<std::vector<std::string>> commands = {
      {"pack", product.string(), "-o", Path("a_folder").string()},
      {"pack", product.string(), "-o", Path("no_such_folder/p.payload").string()},
      {"unpack", payload.string(), "-o", Path("a_folder").string()},
      {"extract", payload.string(), "-C", Path("plain_file").string()},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " to " + command.back());
    const RunResult result = Run(command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
  }
}

TEST_F(TavopackCliTest, PackRefusesNamesTheTargetCannotHold) {
  // Each of these is a legal name here but not a plain file name below the
  // stub's work folder.
  const std::string longPart(100, 'n');
  const std::vector<std::string> unsafe = {
      "a:b",      "x\\y",           "what?", "pipe|name", "nul.txt", "trailing.",
      "tab\tname", longPart + "/" + longPart + "/" + std::string(58, 'n'),  // 260 characters
  };
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    SCOPED_TRACE(unsafe[i]);
    const fs::path product = Path("product" + std::to_string(i));
    WriteText(product / "readme.txt", "fine\n");
    WriteText(product / unsafe[i], "refused\n");
    const RunResult result =
        Run({"pack", product.string(), "-o", Path("p" + std::to_string(i)).string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
  }
}

TEST_F(TavopackCliTest, LongestAllowedNameRoundTrips) {
  const std::string longPart(100, 'n');
  const std::string name = longPart + "/" + longPart + "/" + std::string(57, 'n');  // 259 characters
  const fs::path product = Path("product");
  WriteText(product / name, "deep\n");
  const fs::path payload = Path("p.payload");
  const RunResult packed = Run({"pack", product.string(), "-o", payload.string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  const RunResult extracted = Run({"extract", payload.string(), "-C", Path("out").string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(tavo_test::ListFiles(Path("out")), tavo_test::ListFiles(product));
}

// Names as Linux folders hold them (UTF-8) go into the payload in a Windows
// code page and come back out of list and extract as the same UTF-8 names.
TEST_F(TavopackCliTest, NamesInCodePagesRoundTripThroughPackListAndExtract) {
  struct Case {
    const char* codePage;
    std::vector<std::string> names;  // host paths
  };
  const Case cases[] = {
      {"1252", {"Übersicht.txt", "Größe/Maße.txt", "café/Crème brûlée.txt"}},
      {"1250", {"Příručka.txt", "Łódź/Żółw.txt"}},
      {"1251", {"Справка.txt", "Документы/Файл.txt"}},
      {"1253", {"Οδηγός.txt", "Φάκελος/Αρχείο.txt"}},
      {"932", {"ソフト.txt", "日本語/説明書.txt", "表示.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const fs::path product = Path(std::string("product") + c.codePage);
    WriteText(product / "Setup.exe", "setup");
    for (const std::string& name : c.names) WriteText(product / name, "contents of " + name + "\n");
    const fs::path payload = Path(std::string("p") + c.codePage);
    const RunResult packed = Run({"pack", product.string(), "-o", payload.string(), "--codepage", c.codePage});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    const RunResult listed = Run({"list", payload.string(), "--codepage", c.codePage});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const std::string& name : c.names) {
      std::string entry = name;
      std::replace(entry.begin(), entry.end(), '/', '\\');
      EXPECT_TRUE(Contains(listed.out, "  ok      " + entry + "\n")) << listed.out;
    }

    const fs::path out = Path(std::string("out") + c.codePage);
    const RunResult extracted = Run({"extract", payload.string(), "-C", out.string(), "--codepage", c.codePage});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(tavo_test::ListFiles(out), tavo_test::ListFiles(product));
  }
}

// Every refusal names the files involved, ends with 1 and leaves no output.
TEST_F(TavopackCliTest, FoldersThatWouldLoseFilesAreRefusedWithNothingWritten) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"broken link", [](const fs::path& r) { fs::create_symlink("missing.txt", r / "licence.txt"); },
       {"licence.txt", "leads to nothing"}},
      {"link loop", [](const fs::path& r) {
         fs::create_directories(r / "data");
         fs::create_directory_symlink("..", r / "data" / "parent");
       },
       {"data/parent", "loop"}},
      {"files alike but for case", [](const fs::path& r) {
         WriteText(r / "Readme.txt", "1");
         WriteText(r / "README.TXT", "2");
       },
       {"Readme.txt", "README.TXT"}},
      {"folders alike but for case", [](const fs::path& r) {
         WriteText(r / "Sub" / "x", "1");
         WriteText(r / "sub" / "x", "2");
       },
       {"Sub", "sub"}},
      {"a name the code page lacks", [](const fs::path& r) { WriteText(r / "Οδηγός.txt", "1"); },
       {"Οδηγός.txt", "1252"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path product = Path(std::string("product-") + c.label);
    fs::create_directories(product);
    WriteText(product / "Setup.exe", "setup");
    c.make(product);
    for (const char* command : {"pack", "installer"}) {
      const fs::path output = Path(std::string("out-") + command + "-" + c.label);
      std::vector<std::string> args = {command, product.string(), "-o", output.string()};
      if (std::string(command) == "installer") args.insert(args.end(), {"--target", "host"});
      const RunResult result = Run(args);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
      for (const std::string& part : c.named) EXPECT_TRUE(Contains(result.err, part)) << result.err;
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

// A folder too big for the format is refused at once, by every command that
// builds, before any file is read or packed (a sparse file makes it cheap),
// and nothing is written. The Windows stub is only looked for then, not read.
TEST_F(TavopackCliTest, ImagesOf2GiBOrMoreAreRefusedBeforeAnyWork) {
  const fs::path product = Path("huge");
  WriteText(product / "Setup.exe", "setup");
  WriteText(product / "data" / "huge.bin", "");
  fs::resize_file(product / "data" / "huge.bin", std::uint64_t{2} << 30);
  WriteText(Path("stubs") / "stub.exe", "not read before the folder is listed");
  const std::vector<std::vector<std::string>> commands = {
      {"pack"},
      {"installer", "--target", "win32", "--stub-dir", Path("stubs").string()},
      {"installer", "--target", "win64", "--stub-dir", Path("stubs").string()},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args.size() > 2 ? args[2] : args[0]);
    const fs::path output = Path("out.exe");
    args.insert(args.begin() + 1, {product.string(), "-o", output.string()});
    const RunResult result = Run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
    EXPECT_TRUE(Contains(result.err, "below 2 GiB")) << result.err;
    EXPECT_FALSE(Contains(result.err, "warning")) << result.err;
    EXPECT_FALSE(fs::exists(output));
  }
}

// A payload from elsewhere may hold names that Windows takes for one, as
// its file system ignores case. The installer writes such an entry over the
// earlier file, which keeps its first spelling, and puts a folder part into
// the folder an earlier entry made: extract gives that tree, and list marks
// the entry and succeeds. A file where a folder was made, or the reverse,
// cannot be written on Windows: list fails it, extract stops there.
TEST_F(TavopackCliTest, NamesAlikeButForCaseLandAsOnWindows) {
  using Files = std::vector<std::pair<std::string, Bytes>>;
  const fs::path replacing = Path("alike.payload");
  WriteFileBytes(replacing, tavo_test::PayloadRecord({{"Setup.exe", tavo_test::Text("s")},
                                                      {"Data\\A.txt", tavo_test::Text("first")},
                                                      {"DATA\\a.TXT", tavo_test::Text("second")},
                                                      {"data\\Sub\\b.txt", tavo_test::Text("b")},
                                                      {"DATA\\SUB\\c.txt", tavo_test::Text("c")}}));
  const RunResult listed = Run({"list", replacing.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> lines = Lines(listed.out);
  ASSERT_EQ(lines.size(), 7u) << listed.out;
  for (const std::size_t plain : {1u, 2u, 4u, 5u}) EXPECT_FALSE(Contains(lines[plain], "replaces")) << lines[plain];
  EXPECT_TRUE(Contains(lines[3], "ok") && Contains(lines[3], "DATA\\a.TXT") &&
              Contains(lines[3], "(replaces an earlier entry)"))
      << lines[3];
  const RunResult extracted = Run({"extract", replacing.string(), "-C", Path("out").string()});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(tavo_test::ListFiles(Path("out")), (Files{{"Data/A.txt", tavo_test::Text("second")},
                                                      {"Data/Sub/b.txt", tavo_test::Text("b")},
                                                      {"Data/Sub/c.txt", tavo_test::Text("c")},
                                                      {"Setup.exe", tavo_test::Text("s")}}));

  const fs::path clashing = Path("clash.payload");
  WriteFileBytes(clashing, tavo_test::PayloadRecord({{"Setup.exe", tavo_test::Text("s")},
                                                     {"Docs", tavo_test::Text("a file")},
                                                     {"docs\\x.txt", tavo_test::Text("x")}}));
  const RunResult clashList = Run({"list", clashing.string()});
  EXPECT_EQ(clashList.exitCode, 1);
  EXPECT_TRUE(Contains(clashList.out, "FAILED  docs\\x.txt  (a file and a folder")) << clashList.out;
  const RunResult clashExtract = Run({"extract", clashing.string(), "-C", Path("clash").string()});
  EXPECT_EQ(clashExtract.exitCode, 1);
  EXPECT_TRUE(Contains(clashExtract.err, "docs\\x.txt") && Contains(clashExtract.err, "a file and a folder"))
      << clashExtract.err;
  EXPECT_EQ(tavo_test::ListFiles(Path("clash")),
            (Files{{"Docs", tavo_test::Text("a file")}, {"Setup.exe", tavo_test::Text("s")}}));
}

// A payload's first bytes are its packed size: one of 0x5A4D (plus any
// multiple of 65,536) spells "MZ". Only the PE signature makes a Windows
// program, so such a payload lists, unpacks and extracts as any other.
TEST_F(TavopackCliTest, APayloadWhoseSizeSpellsMZIsNoProgram) {
  // Bytes the compressor cannot shrink, so that the packed size follows
  // the file's; the file grows until the record starts with "MZ".
  std::uint32_t state = 12345;
  Bytes noise(0x5A4D);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  Bytes record;
  for (int attempt = 0; attempt < 64; ++attempt) {
    record = tavo_test::PayloadRecord({{"Setup.exe", tavo_test::Text("s")}, {"noise.bin", noise}});
    const long gap = 0x5A4DL - static_cast<long>(tavo::ReadLe32(record.data()));
    if (gap == 0) break;
    noise.resize(static_cast<std::size_t>(static_cast<long>(noise.size()) + (gap > 0 ? (gap + 1) / 2 : gap)));
  }
  ASSERT_EQ(std::string(record.begin(), record.begin() + 2), "MZ");
  const fs::path payload = Path("mz.payload");
  WriteFileBytes(payload, record);

  const RunResult listed = Run({"list", payload.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "2 entries")) << listed.out;
  EXPECT_FALSE(Contains(listed.out, "identity")) << listed.out;
  EXPECT_EQ(Run({"unpack", payload.string(), "-o", Path("image").string()}).exitCode, 0);
  const RunResult extracted = Run({"extract", payload.string(), "-C", Path("out").string()});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(ReadFileBytes(Path("out") / "noise.bin"), noise);
}

// Paths the system refuses reach every command as a message and exit 1,
// never as an abort: one too long for the system, a folder where a file is
// wanted (and a file where a folder is), a folder that does not exist.
TEST_F(TavopackCliTest, HostilePathsGiveAMessageAndExit1) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.exe", "setup");
  const fs::path payload = Path("good.payload");
  ASSERT_EQ(Run({"pack", product.string(), "-o", payload.string(), "-q"}).exitCode, 0);
  const fs::path config = Path("Setup.cfg");
  WriteText(config, "NO_REBOOT\n");
  WriteText(Path("plain_file"), "not a folder");
  std::string tooLong = temp_.path().string();
  while (tooLong.size() < 5000) tooLong += "/" + std::string(99, 'l');
  const std::string folder = Path("a_folder").string();
  fs::create_directories(folder);
  const std::string missing = Path("no_such_folder/x").string();
  const std::string p = product.string(), in = payload.string(), cfg = config.string();

  const std::vector<std::vector<std::string>> commands = {
      {"pack", tooLong, "-o", Path("x").string()},
      {"pack", p, "-o", tooLong},
      {"pack", p, "-o", folder},
      {"pack", p, "-o", missing},
      {"installer", p, "-o", Path("x").string(), "--target", "win64", "--stub-dir", tooLong},
      {"installer", p, "-o", Path("x").string(), "--target", "win64", "--stub-dir", Path("plain_file").string()},
      {"installer", p, "-o", Path("x").string(), "--target", "host", "--stub-dir", tooLong},
      {"unpack", tooLong, "-o", Path("x").string()},
      {"unpack", folder, "-o", Path("x").string()},
      {"unpack", in, "-o", tooLong},
      {"unpack", in, "-o", folder},
      {"unpack", in, "-o", missing},
      {"list", tooLong},
      {"list", folder},
      {"extract", tooLong, "-C", Path("x").string()},
      {"extract", in, "-C", tooLong},
      {"extract", in, "-C", Path("plain_file").string()},
      {"config", "check", tooLong},
      {"config", "check", folder},
      {"config", "scramble", tooLong, "-o", Path("x").string()},
      {"config", "scramble", folder, "-o", Path("x").string()},
      {"config", "scramble", cfg, "-o", tooLong},
      {"config", "unscramble", cfg, "-o", folder},
      {"config", "unscramble", cfg, "-o", missing},
  };
  for (const auto& command : commands) {
    std::string shown;
    for (const std::string& arg : command) shown += " " + (arg.size() > 60 ? "(long)" : arg);
    SCOPED_TRACE(shown);
    const RunResult result = Run(command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("tavopack: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

// Run twice into the folder itself, the second run does not pack the first
// one's output, and says that it left it out.
TEST_F(TavopackCliTest, AnOutputInsideTheFolderIsNeverPackedIntoItself) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.exe", "setup");
  WriteText(product / "readme.txt", "hello\n");
  for (const char* command : {"pack", "installer"}) {
    SCOPED_TRACE(command);
    const fs::path output = product / (std::string("out-") + command);
    std::vector<std::string> args = {command, product.string(), "-o", output.string()};
    if (std::string(command) == "installer") args.insert(args.end(), {"--target", "host"});
    const RunResult first = Run(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Bytes firstBytes = ReadFileBytes(output);
    const RunResult second = Run(args);
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Contains(second.out, std::string("left out out-") + command)) << second.out;
    EXPECT_TRUE(Contains(second.out, ": 2 files")) << second.out;
    EXPECT_EQ(ReadFileBytes(output), firstBytes);
    fs::remove(output);
  }
}

// The output is written under a scratch name as it is made and put in place
// at the end: a failed run leaves no scratch file, the scratch file a stopped
// run left inside the folder is not packed, and an output that is a link
// stays a link to the file written.
TEST_F(TavopackCliTest, OutputIsPutInPlaceOnlyWhenWhole) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.exe", "setup");
  WriteText(product / "readme.txt", "hello\n");
  const fs::path reference = Path("reference.payload");
  ASSERT_EQ(Run({"pack", product.string(), "-o", reference.string(), "--quiet"}).exitCode, 0);

  // Packing over a folder fails only when the whole record is written.
  fs::create_directories(Path("a_folder"));
  const RunResult failed = Run({"pack", product.string(), "-o", Path("a_folder").string()});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(Contains(failed.err, "a_folder")) << failed.err;
  EXPECT_FALSE(fs::exists(Path("a_folder.partial")));

  const fs::path inside = product / "out.payload";
  WriteText(product / "out.payload.partial", "left by a stopped run");
  const RunResult packed = Run({"pack", product.string(), "-o", inside.string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_TRUE(Contains(packed.out, ": 2 files")) << packed.out;
  EXPECT_FALSE(fs::exists(product / "out.payload.partial"));
  EXPECT_EQ(ReadFileBytes(inside), ReadFileBytes(reference));
  fs::remove(inside);

  const fs::path target = Path("target.payload");
  const fs::path link = Path("link.payload");
  WriteText(target, "old");
  fs::create_symlink(target, link);
  ASSERT_EQ(Run({"pack", product.string(), "-o", link.string(), "--quiet"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(reference));
}

// Windows installers are written by the tool alone: with no compiler,
// assembler or linker on the PATH, both targets give an installer that is
// the same on every run, whose payload section lists as the folder's payload.
TEST_F(TavopackCliTest, WindowsInstallersNeedNoCompilerAndAreTheSameEveryRun) {
  const fs::path stubs = TAVO_WINDOWS_STUBS;
  const fs::path product = Path("product");
  MakeProduct(product);
  const fs::path payload = Path("p.payload");
  ASSERT_EQ(Run({"pack", product.string(), "-o", payload.string(), "-q"}).exitCode, 0);
  const RunResult payloadList = Run({"list", payload.string()});
  ASSERT_EQ(payloadList.exitCode, 0) << payloadList.err;

  for (const char* target : {"win32", "win64"}) {
    SCOPED_TRACE(target);
    if (!fs::exists(stubs / target / "stub.exe")) {
      if (std::getenv("TAVO_REQUIRE_WINDOWS") != nullptr) ADD_FAILURE() << "no " << target << " stub";
      continue;
    }
    std::vector<fs::path> made;
    for (int run = 0; run < 2; ++run) {
      made.push_back(Path(std::string(target) + std::to_string(run) + ".exe"));
      const RunResult built = Run({"--no-compiler-path", "installer", product.string(), "-o",
                                   made.back().string(), "--target", target, "-q", "--stub-dir",
                                   (stubs / target).string()});
      ASSERT_EQ(built.exitCode, 0) << built.err;
    }
    EXPECT_EQ(ReadFileBytes(made[0]), ReadFileBytes(made[1]));
    const RunResult listed = Run({"list", made[0].string()});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The payload's listing, then the identity the installer carries: with
    // a Setup.exe that has none, the stub's own.
    EXPECT_EQ(listed.out.substr(0, payloadList.out.size()), payloadList.out);
    EXPECT_TRUE(Contains(listed.out, "identity:\n  no version information\n")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "caption          window (English): Preparing Tavo Installation\n"))
        << listed.out;
  }
  // The default target is 32-bit Windows.
  const RunResult help = Run({"installer", "--help"});
  EXPECT_TRUE(Contains(help.out, "{win32,win64,host}=win32")) << help.out;
}

TEST_F(TavopackCliTest, VersionIsTheProjectsVersion) {
  const RunResult result = Run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string("tavopack ") + TAVO_VERSION + "\n");
}

TEST_F(TavopackCliTest, QuietSilencesPackAndExtract) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.cfg", "NO_REBOOT\n");
  WriteText(product / "readme.txt", "hello\n");
  const fs::path payload = Path("p.payload");
  const RunResult packed = Run({"pack", product.string(), "-o", payload.string(), "--quiet"});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_EQ(packed.out + packed.err, "");
  const RunResult extracted =
      Run({"extract", payload.string(), "-C", Path("out").string(), "--quiet"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(extracted.out + extracted.err, "");
}

TEST_F(TavopackCliTest, HelpSucceedsForTheToolAndEverySubcommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"--help"}, {"pack", "--help"}, {"unpack", "--help"}, {"list", "--help"}, {"extract", "--help"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const RunResult result = Run(command);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(result.out.empty());
  }
}

TEST_F(TavopackCliTest, BadUsageFails) {
  const fs::path product = Path("product");
  WriteText(product / "Setup.cfg", "NO_REBOOT\n");
  const std::string out = Path("p.payload").string();
  const std::vector<std::vector<std::string>> commands = {
      {"frobnicate"},
      {"pack", product.string()},
      {"pack", product.string(), "-o", out, "--level", "0"},
      {"pack", product.string(), "-o", out, "--level", "10"},
      {"pack", product.string(), "-o", out, "--first", "absent.txt"},
      {"pack", Path("no_such_folder").string(), "-o", out},
      {"list"},
      {"extract", out},
  };
  for (const auto& command : commands) {
    std::string text;
    for (const std::string& arg : command) text += arg + " ";
    SCOPED_TRACE(text);
    const RunResult result = Run(command);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(result.err.empty());
  }
}

}  // namespace
