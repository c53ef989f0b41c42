#include "packer/image_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "packer/compress.h"
#include "packer/each_index.h"
#include "packer/little_endian.h"
#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "platform/tool_services.h"
#include "progress/progress_meter.h"

namespace tavo::packer {
namespace {

// ASCII letters in lower case, for comparing the names the user gives with
// the folder's and for extensions.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The installer's rule for entry names, in words: empty when it takes the name.
std::string EntryNameProblem(const std::string& name) {
  switch (FindEntryNameFault(name.c_str())) {
    case EntryNameFault::None:
      return {};
    case EntryNameFault::NotRelative:
      break;
    case EntryNameFault::ParentFolder:
      return "a name part is \"..\", the folder above";
    case EntryNameFault::EndsWithDotOrSpace:
      return "a name part ends with a dot or a space";
    case EntryNameFault::DeviceName:
      return "a name part is a Windows device name";
  }
  return "not a plain relative name";
}

// Why stored name bytes would be refused by the installer, or empty.
std::string StoredNameProblem(const std::string& name) {
  if (name.size() > kMaxEntryNameLength)
    return "longer than " + std::to_string(kMaxEntryNameLength) + " bytes";
  return EntryNameProblem(name);
}

}  // namespace

std::string WindowsNameProblem(const std::string& name) {
  // Characters the installer would store but Windows cannot put in a file's
  // name; the rest is the installer's own rule.
  for (const unsigned char c : name) {
    if (c < 32 || std::strchr("<>:\"/|?*", c) != nullptr)
      return "contains a character Windows does not allow in file names";
  }
  return EntryNameProblem(name);
}

namespace {

bool SameName(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

namespace fs = std::filesystem;

// A file or folder by identity, to find links back into an open folder.
using FileId = platform::FileIdentity;

std::optional<FileId> IdOf(const fs::path& path) { return platform::IdentityOf(path); }

// The relative path of a folder's entry as the user knows it (slashes), for
// messages.
std::string Shown(const std::string& entryName) {
  std::string shown = entryName;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return Printable(shown);
}

struct FolderWalk {
  const FolderOptions& options;
  std::optional<FileId> leaveOut;
  std::optional<FileId> passOver;
  std::vector<FileId> openFolders;  // the folders from the top down to the one being read
  std::vector<FolderFile> files;
  std::vector<std::string> leftOut;
};

void WalkFolder(FolderWalk& walk, const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  const std::string where = prefix.empty() ? "folder " + Utf8Path(folder) : Shown(prefix);
  if (error) throw PackError("cannot read " + where + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) throw PackError("cannot read " + where + ": " + error.message());
    std::string part;
    try {
      part = Utf8Path(it->path().filename());
    } catch (const fs::filesystem_error&) {
      throw PackError("cannot read " + where + ": a name in it is no Unicode text");
    }
    if (part.find('\\') != std::string::npos)
      throw PackError(Shown(prefix + part) + ": a name part contains a backslash");
    const std::string name = prefix + part;
    const bool isLink = it->is_symlink(error);
    // A link stands for what it leads to, as a copy of the folder would.
    const fs::file_status status = fs::status(it->path(), error);
    if (error || !fs::exists(status)) {
      if (isLink && error == std::errc::too_many_symbolic_link_levels)
        throw PackError(Shown(name) + ": a link loop (the link leads back to itself)");
      if (isLink) throw PackError(Shown(name) + ": the link leads to nothing");
      throw PackError("cannot read " + Shown(name) + (error ? ": " + error.message() : ""));
    }
    const std::optional<FileId> id = IdOf(it->path());
    if (!id) throw PackError("cannot read " + Shown(name));
    if (fs::is_directory(status)) {
      if (std::find(walk.openFolders.begin(), walk.openFolders.end(), *id) != walk.openFolders.end())
        throw PackError(Shown(name) + ": a link loop (the link leads back into a folder that holds it)");
      walk.openFolders.push_back(*id);
      WalkFolder(walk, it->path(), name + '\\');
      walk.openFolders.pop_back();
      continue;
    }
    if (!fs::is_regular_file(status)) throw PackError(Shown(name) + ": not a regular file");
    if (walk.leaveOut && *id == *walk.leaveOut) {
      walk.leftOut.push_back(Shown(name));
      continue;
    }
    if (walk.passOver && *id == *walk.passOver) continue;
    const std::uint64_t size = fs::file_size(it->path(), error);
    if (error) throw PackError("cannot read " + Shown(name) + ": " + error.message());
    walk.files.push_back({{}, name, it->path(), size});
  }
}

// Two names Windows takes for one, file or folder, are refused; the names
// are looked at in sorted order so the message is the same on every run.
void RefuseCaseCollisions(const std::vector<FolderFile>& files) {
  struct Seen {
    std::string name;
    bool folder;
  };
  std::unordered_map<std::u32string, Seen> seen;
  seen.reserve(files.size() * 2);
  auto check = [&](const std::string& name, bool folder) {
    const auto [it, added] = seen.try_emplace(CaseKey(name), Seen{name, folder});
    if (added || (folder && it->second.folder && it->second.name == name)) return;
    throw PackError(Shown(it->second.name) + " and " + Shown(name) +
                    ": Windows takes these names for one, as it ignores case");
  };
  for (const FolderFile& file : files) {
    for (std::size_t cut = file.shownName.find('\\'); cut != std::string::npos;
         cut = file.shownName.find('\\', cut + 1))
      check(file.shownName.substr(0, cut), true);
    check(file.shownName, false);
  }
}

void ReadFileInto(const FolderFile& file, std::uint8_t* target) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) throw PackError("cannot read " + Shown(file.shownName));
  // One byte more than expected tells a file that grew meanwhile.
  if (file.size > 0 && !in.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(file.size)))
    throw PackError("cannot read " + Shown(file.shownName) + ": it changed while it was packed");
  if (in.peek() != std::char_traits<char>::eof())
    throw PackError("cannot read " + Shown(file.shownName) + ": it changed while it was packed");
}

}  // namespace

ContentClass ClassifyContent(const std::uint8_t* head, std::size_t size) {
  if (size >= 2 && head[0] == 'M' && head[1] == 'Z') return ContentClass::Program;
  if (size >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return ContentClass::Program;
  if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
    return ContentClass::Audio;
  // Text: no zero bytes and hardly any other control characters (bytes of
  // 0x80 and up count as text, for UTF-8 and the code pages).
  std::size_t control = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = head[i];
    if (c == 0) return ContentClass::Other;
    if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f') control += 1;
  }
  return control * 32 <= size ? ContentClass::Text : ContentClass::Other;
}

namespace {

// The extension of the last name part, lower-cased; empty for none.
std::string Extension(const std::string& name) {
  const std::size_t part = name.find_last_of('\\');
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (part != std::string::npos && dot < part) ||
      dot == (part == std::string::npos ? 0 : part + 1))
    return {};
  return Lower(name.substr(dot + 1));
}

}  // namespace

std::vector<std::uint64_t> ContentSamples(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSpan = 16;
  std::vector<std::uint64_t> samples;
  // A string is chosen by its last eight bytes alone: one multiply per
  // position and nothing carried from one position to the next, where a
  // rolling hash would chain every step to the one before.
  for (std::size_t i = 0; i + kSpan <= size; ++i) {
    const std::uint64_t tail = ReadLe64(data + i + 8);
    if (((tail + 0x5851F42D4C957F2Dull) * 0x9E3779B97F4A7C15ull) >> 57 != 0) continue;
    std::uint64_t h = ReadLe64(data + i) * 0xC2B2AE3D27D4EB4Full + std::rotl(tail * 0x165667B19E3779F9ull, 31);
    h ^= h >> 29;
    // Within a run of one repeated byte every position is chosen or none:
    // the run adds one sample, not one per position.
    if (samples.empty() || samples.back() != h) samples.push_back(h);
  }
  std::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  return samples;
}

std::vector<std::size_t> SimilarityChain(const std::vector<std::vector<std::uint64_t>>& samples,
                                         const std::vector<std::uint64_t>& sizes, std::uint64_t reach) {
  const std::size_t n = samples.size();
  // Per sample: the files in reach that hold it, and every file that holds
  // it, so that a sample coming into reach or leaving it updates the counts
  // of just those files. Each distinct sample gets a number and its holders
  // a stretch of one array, from the (sample, file) pairs sorted: no table
  // of lists with an allocation per sample.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
  std::size_t total = 0;
  for (const std::vector<std::uint64_t>& fileSamples : samples) total += fileSamples.size();
  pairs.reserve(total);
  for (std::size_t i = 0; i < n; ++i)
    for (const std::uint64_t sample : samples[i]) pairs.emplace_back(sample, static_cast<std::uint32_t>(i));
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint32_t> holderFiles;  // the holders of sample k: [holderStart[k], holderStart[k + 1])
  std::vector<std::uint32_t> holderStart;
  std::vector<std::vector<std::uint32_t>> numbers(n);  // per file: the numbers of its samples
  holderFiles.reserve(total);
  for (std::size_t i = 0; i < n; ++i) numbers[i].reserve(samples[i].size());
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k == 0 || pairs[k].first != pairs[k - 1].first) holderStart.push_back(static_cast<std::uint32_t>(k));
    holderFiles.push_back(pairs[k].second);
    numbers[pairs[k].second].push_back(static_cast<std::uint32_t>(holderStart.size() - 1));
  }
  holderStart.push_back(static_cast<std::uint32_t>(pairs.size()));
  std::vector<std::uint32_t> inReach(holderStart.size() - 1, 0);
  auto holders = [&](std::uint32_t number) {
    return std::span<const std::uint32_t>(holderFiles.data() + holderStart[number],
                                          holderStart[number + 1] - holderStart[number]);
  };
  std::vector<std::size_t> chain;
  std::vector<bool> placed(n, false);
  std::vector<std::uint64_t> hits(n, 0);  // per file: its samples now in reach
  std::size_t oldest = 0;       // chain index of the oldest file in reach
  std::uint64_t reachBytes = 0;  // bytes of the files in reach
  while (chain.size() < n) {
    std::size_t best = n;
    std::uint64_t bestShare = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i]) continue;
      if (best == n) best = i;  // the first remaining, when none shares any
      if (hits[i] == 0) continue;
      // Shares compared exactly, in integers: the order is the same everywhere.
      const std::uint64_t share = (hits[i] << 20) / samples[i].size();
      if (share > bestShare) {
        bestShare = share;
        best = i;
      }
    }
    placed[best] = true;
    chain.push_back(best);
    for (const std::uint32_t number : numbers[best]) {
      if (inReach[number]++ == 0)
        for (const std::uint32_t file : holders(number)) hits[file] += 1;
    }
    reachBytes += sizes[best];
    // Files wholly beyond the reach of the next file's matches drop out.
    while (oldest + 1 < chain.size() && reachBytes - sizes[chain[oldest]] >= reach) {
      for (const std::uint32_t number : numbers[chain[oldest]]) {
        if (--inReach[number] == 0)
          for (const std::uint32_t file : holders(number)) hits[file] -= 1;
      }
      reachBytes -= sizes[chain[oldest]];
      oldest += 1;
    }
  }
  return chain;
}

std::vector<std::size_t> EntryOrder(const std::vector<std::string>& names,
                                    const std::vector<std::string>& explicitFirst,
                                    const std::vector<ContentClass>& classes) {
  std::vector<std::size_t> ordered;
  std::vector<bool> placed(names.size(), false);
  auto place = [&](std::size_t index) {
    ordered.push_back(index);
    placed[index] = true;
  };
  if (!explicitFirst.empty()) {
    std::unordered_map<std::string_view, std::size_t> byName;
    for (std::size_t i = 0; i < names.size(); ++i) byName.emplace(names[i], i);
    for (const std::string& wanted : explicitFirst) {
      const auto it = byName.find(wanted);
      if (it == byName.end() || placed[it->second])
        throw PackError("no file named " + wanted + " to put first");
      place(it->second);
    }
  }
  // The update check stops after the setup program, so the configuration
  // must come before it and everything else after it.
  for (const char* leading : {"Setup.cfg", "Setup.exe"}) {
    std::size_t found = names.size();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!placed[i] && SameName(names[i], leading) && (found == names.size() || names[i] < names[found]))
        found = i;
    if (found != names.size()) place(found);
  }
  // The rest by kind: the packer's window reaches 1 MiB back, so files of a
  // kind (programs, texts, sounds) packed side by side find each other's
  // bytes; then by name, which keeps a folder's files and versions of a
  // file together. The key depends on names and classes only.
  struct Key {
    ContentClass kind;
    std::string extension;
    std::size_t index;
  };
  std::vector<Key> rest;
  rest.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!placed[i])
      rest.push_back({i < classes.size() ? classes[i] : ContentClass::Text, Extension(names[i]), i});
  std::sort(rest.begin(), rest.end(), [&](const Key& a, const Key& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.extension != b.extension) return a.extension < b.extension;
    return names[a.index] < names[b.index];
  });
  for (const Key& key : rest) ordered.push_back(key.index);
  return ordered;
}

std::vector<std::string> OrderEntryNames(const std::vector<std::string>& names,
                                         const std::vector<std::string>& explicitFirst,
                                         const std::vector<ContentClass>& classes) {
  std::vector<std::string> ordered;
  for (const std::size_t index : EntryOrder(names, explicitFirst, classes)) ordered.push_back(names[index]);
  return ordered;
}

namespace {

// The class of a listed file from its first bytes; a file that cannot be
// read here is reported when its data is read.
ContentClass ClassifyFile(const FolderFile& file) {
  std::uint8_t head[1024];
  std::ifstream in(file.path, std::ios::binary);
  if (!in) return ContentClass::Other;
  in.read(reinterpret_cast<char*>(head), sizeof head);
  return ClassifyContent(head, static_cast<std::size_t>(in.gcount()));
}

// How many entries EntryOrder puts first by name: the explicit ones and the
// setup files.
std::size_t FixedCount(const std::vector<std::string>& names, const std::vector<std::string>& first) {
  std::size_t count = first.size();
  for (const char* leading : {"Setup.cfg", "Setup.exe"}) {
    const bool named = std::any_of(first.begin(), first.end(), [&](const std::string& f) { return SameName(f, leading); });
    const bool present = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, leading); });
    if (present && !named) count += 1;
  }
  return count;
}

// The bytes a match can reach back, and how much of a file is sampled.
constexpr std::uint64_t kMatchReach = 1u << 20;
constexpr std::size_t kSampledBytes = 4u << 20;
// Kinds with more samples times files than this keep their name order: the
// chain's work grows with both.
constexpr std::uint64_t kMaxChainWork = std::uint64_t{1} << 26;

// Orders each kind (same class and extension) after the fixed entries by
// content, see SimilarityChain: files that share much then meet within the
// packer's window even where their names lie far apart. Reads the start of
// each file of a kind of three or more; a file that cannot be read here has
// no samples (the error comes when its data is read).
void OrderKindsByContent(std::vector<FolderFile>& files, std::size_t fixed,
                         const std::vector<std::size_t>& order, const std::vector<ContentClass>& classes,
                         unsigned threads) {
  std::size_t begin = fixed;
  while (begin < files.size()) {
    const ContentClass kind = classes[order[begin]];
    const std::string extension = Extension(files[begin].shownName);
    std::size_t end = begin + 1;
    while (end < files.size() && classes[order[end]] == kind && Extension(files[end].shownName) == extension)
      end += 1;
    if (end - begin >= 3) {
      // The files are read and sampled on a few threads at once; each
      // file's samples depend on its bytes alone.
      std::vector<std::vector<std::uint64_t>> samples(end - begin);
      // Read buffers go back to a pool for the next file: a fresh one for
      // each file was cleared, and its pages mapped, once per file.
      std::vector<std::vector<std::uint8_t>> pool;
      std::mutex poolMutex;
      ForEachIndex(end - begin, threads, [&](std::size_t k) {
        const FolderFile& file = files[begin + k];
        std::vector<std::uint8_t> buffer;
        {
          const std::lock_guard<std::mutex> lock(poolMutex);
          if (!pool.empty()) {
            buffer = std::move(pool.back());
            pool.pop_back();
          }
        }
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, kSampledBytes));
        if (buffer.size() < size) buffer.resize(size);
        std::ifstream in(file.path, std::ios::binary);
        in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
        if (in) samples[k] = ContentSamples(buffer.data(), size);
        const std::lock_guard<std::mutex> lock(poolMutex);
        pool.push_back(std::move(buffer));
      });
      std::vector<std::uint64_t> sizes;
      std::uint64_t total = 0;
      for (std::size_t i = begin; i < end; ++i) {
        sizes.push_back(files[i].size);
        total += samples[i - begin].size();
      }
      if (total * (end - begin) <= kMaxChainWork) {
        const std::vector<std::size_t> chain = SimilarityChain(samples, sizes, kMatchReach);
        std::vector<FolderFile> kindFiles;
        for (const std::size_t i : chain) kindFiles.push_back(std::move(files[begin + i]));
        std::move(kindFiles.begin(), kindFiles.end(), files.begin() + static_cast<std::ptrdiff_t>(begin));
      }
    }
    begin = end;
  }
}

}  // namespace

FolderListing ListFolder(const std::filesystem::path& folder, const FolderOptions& options) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw PackError(Utf8Path(folder) + " is not a folder");
  if (!IsKnownCodePage(options.codePage))
    throw PackError("code page " + std::to_string(options.codePage) + " is not known here");

  FolderWalk walk{options, {}, {}, {}, {}, {}};
  if (!options.leaveOut.empty()) walk.leaveOut = IdOf(options.leaveOut);
  if (!options.passOver.empty()) walk.passOver = IdOf(options.passOver);
  const std::optional<FileId> top = IdOf(folder);
  if (!top) throw PackError("cannot read folder " + Utf8Path(folder));
  walk.openFolders.push_back(*top);
  WalkFolder(walk, folder, "");

  std::sort(walk.files.begin(), walk.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.shownName < b.shownName; });
  // The image's exact size, summed before any file is read, so that a folder
  // too big for the format is refused at once rather than after minutes of
  // reading and packing.
  std::uint64_t imageBytes = kImageHeaderSize + 4;  // header, the table's terminator word
  for (FolderFile& file : walk.files) {
    if (const std::string problem = WindowsNameProblem(file.shownName); !problem.empty())
      throw PackError(Shown(file.shownName) + ": " + problem);
    std::optional<std::string> stored = EncodeName(file.shownName, options.codePage);
    if (!stored)
      throw PackError(Shown(file.shownName) + ": the name cannot be written in code page " +
                      std::to_string(options.codePage) + " (choose another with --codepage)");
    // The installer checks the stored bytes; a double-byte code page can
    // make them read differently from the name.
    if (const std::string problem = StoredNameProblem(*stored); !problem.empty())
      throw PackError(Shown(file.shownName) + ": the installer would refuse the name's bytes in code page " +
                      std::to_string(options.codePage) + " (" + problem + ")");
    file.name = std::move(*stored);
    imageBytes += file.size + kEntryFixedSize + file.name.size() + 1;
  }
  if (!UnpackedSizeFits(imageBytes))
    throw PackError("the folder would make an image of " + std::to_string(imageBytes) +
                    " bytes (its files and their table), but an installer's image must stay below 2 GiB (" +
                    std::to_string(0x80000000u) + " bytes); split the product or leave files out");
  RefuseCaseCollisions(walk.files);

  std::vector<std::string> names;
  std::vector<ContentClass> classes;
  names.reserve(walk.files.size());
  classes.reserve(walk.files.size());
  for (const FolderFile& file : walk.files) {
    names.push_back(file.shownName);
    classes.push_back(ClassifyFile(file));
  }
  FolderListing listing;
  listing.files.reserve(walk.files.size());
  const std::vector<std::size_t> order = EntryOrder(names, options.first, classes);
  for (const std::size_t index : order) listing.files.push_back(std::move(walk.files[index]));
  OrderKindsByContent(listing.files, FixedCount(names, options.first), order, classes,
                      ThreadCount(options.threads));
  listing.imageBytes = imageBytes;
  listing.leftOut = std::move(walk.leftOut);
  std::sort(listing.leftOut.begin(), listing.leftOut.end());
  return listing;
}

std::vector<ImageFile> CollectFolder(const std::filesystem::path& folder,
                                     const FolderOptions& options) {
  std::vector<ImageFile> files;
  for (const FolderFile& file : ListFolder(folder, options).files) {
    ImageFile& read = files.emplace_back(ImageFile{file.name, std::vector<std::uint8_t>(file.size)});
    ReadFileInto(file, read.data.data());
  }
  return files;
}

namespace {

// What LayOutImage needs of a file: its stored name, its size, and a way to
// put its bytes at a place in the image.
struct LaidOutFile {
  const std::string* name;
  std::uint64_t size;
};

template <typename FillData>
std::vector<std::uint8_t> LayOutImage(const std::vector<LaidOutFile>& files, FillData fillData) {
  std::uint64_t tableSize = 4;  // the terminator word
  std::uint64_t dataSize = 0;
  for (const LaidOutFile& file : files) {
    if (const std::string problem = StoredNameProblem(*file.name); !problem.empty())
      throw PackError(Printable(*file.name) + ": " + problem);
    tableSize += kEntryFixedSize + file.name->size() + 1;
    dataSize += file.size;
  }
  const std::uint64_t imageSize = kImageHeaderSize + tableSize + dataSize;
  if (!UnpackedSizeFits(imageSize)) throw PackError("the image would be 2 GiB or more");

  // Zeroed through huge pages where the system has them: the first touch
  // of every small page of a big image costs more than its bytes.
  std::vector<std::uint8_t> image;
  image.reserve(static_cast<std::size_t>(imageSize));
  platform::PreferHugePages(image.data(), image.capacity());
  image.resize(static_cast<std::size_t>(imageSize));

  std::uint32_t entry = kImageHeaderSize;
  std::uint32_t data = static_cast<std::uint32_t>(kImageHeaderSize + tableSize);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = *files[i].name;
    const auto nameArea = static_cast<std::uint32_t>(name.size() + 1);
    const auto size = static_cast<std::uint32_t>(files[i].size);
    fillData(i, &image[data]);
    std::uint8_t* e = &image[entry];
    WriteLe32(e + kEntryNameAreaSize, nameArea);
    WriteLe32(e + kEntryDataCrc, UpdateCrc(&image[data], size, ImageCrcSeed));
    WriteLe32(e + kEntryDataSize, size);
    WriteLe32(e + kEntryDataOffset, data);
    std::memcpy(e + kEntryFixedSize, name.c_str(), nameArea);
    entry += kEntryFixedSize + nameArea;
    data += size;
  }

  std::uint8_t* header = image.data();
  std::memcpy(header + kImageSignatureOffset, kImageSignature, kImageSignatureSize);
  WriteLe32(header + kTableSizeOffset, static_cast<std::uint32_t>(tableSize));
  WriteLe32(header + kTableOffsetOffset, kImageHeaderSize);
  WriteLe32(header + kTableCrcOffset,
            UpdateCrc(header + kImageHeaderSize, static_cast<std::uint32_t>(tableSize), ImageCrcSeed));
  WriteLe32(header + kDataEndOffset, static_cast<std::uint32_t>(imageSize));
  WriteLe32(header + kHeaderCrcOffset, UpdateCrc(header + 4, kImageHeaderSize - 4, ImageCrcSeed));
  return image;
}

}  // namespace

std::vector<std::uint8_t> BuildImage(const std::vector<ImageFile>& files) {
  std::vector<LaidOutFile> laidOut;
  laidOut.reserve(files.size());
  for (const ImageFile& file : files) laidOut.push_back({&file.name, file.data.size()});
  return LayOutImage(laidOut, [&](std::size_t i, std::uint8_t* target) {
    if (!files[i].data.empty()) std::memcpy(target, files[i].data.data(), files[i].data.size());
  });
}

std::vector<std::uint8_t> BuildImageFromFolder(const FolderListing& listing,
                                               const std::function<void(std::uint64_t)>& progress) {
  std::vector<LaidOutFile> laidOut;
  laidOut.reserve(listing.files.size());
  for (const FolderFile& file : listing.files) laidOut.push_back({&file.name, file.size});
  std::uint64_t done = 0;
  return LayOutImage(laidOut, [&](std::size_t i, std::uint8_t* target) {
    ReadFileInto(listing.files[i], target);
    done += listing.files[i].size;
    if (progress) progress(done);
  });
}

}  // namespace tavo::packer
