#include "packer/image_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "platform/tool_services.h"
#include "progress/progress_meter.h"

namespace tavo::packer {
namespace {

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Names Windows reserves for devices, with or without an extension.
bool IsDeviceName(const std::string& component) {
  static constexpr std::array<const char*, 22> kDevices = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  const std::string stem = Lower(component.substr(0, component.find('.')));
  return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
}

// Why stored name bytes would be refused by the installer, or empty.
std::string StoredNameProblem(const std::string& name) {
  if (name.size() > kMaxEntryNameLength)
    return "longer than " + std::to_string(kMaxEntryNameLength) + " bytes";
  if (!IsSafeEntryName(name.c_str())) return "not a plain relative name";
  return {};
}

}  // namespace

std::string WindowsNameProblem(const std::string& name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    if (component.empty()) return "not a plain relative name";
    for (unsigned char c : component) {
      if (c < 32 || std::strchr("<>:\"/|?*", c) != nullptr)
        return "contains a character Windows does not allow in file names";
    }
    if (component.back() == '.' || component.back() == ' ')
      return "a name part ends with a dot or a space";
    if (IsDeviceName(component)) return "a name part is a Windows device name";
    start = end + 1;
  }
  if (!IsSafeEntryName(name.c_str())) return "not a plain relative name";
  return {};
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

std::vector<std::size_t> EntryOrder(const std::vector<std::string>& names,
                                    const std::vector<std::string>& explicitFirst) {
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
  std::vector<std::size_t> rest;
  rest.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!placed[i]) rest.push_back(i);
  std::sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  // The update check stops after the setup program, so the configuration
  // must come before it and everything else after it.
  for (const char* leading : {"Setup.cfg", "Setup.exe"}) {
    const auto it = std::find_if(rest.begin(), rest.end(),
                                 [&](std::size_t i) { return SameName(names[i], leading); });
    if (it != rest.end()) {
      place(*it);
      rest.erase(it);
    }
  }
  ordered.insert(ordered.end(), rest.begin(), rest.end());
  return ordered;
}

std::vector<std::string> OrderEntryNames(const std::vector<std::string>& names,
                                         const std::vector<std::string>& explicitFirst) {
  std::vector<std::string> ordered;
  for (const std::size_t index : EntryOrder(names, explicitFirst)) ordered.push_back(names[index]);
  return ordered;
}

FolderListing ListFolder(const std::filesystem::path& folder, const FolderOptions& options) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw PackError(Utf8Path(folder) + " is not a folder");
  if (!IsKnownCodePage(options.codePage))
    throw PackError("code page " + std::to_string(options.codePage) + " is not known here");

  FolderWalk walk{options, {}, {}, {}, {}};
  if (!options.leaveOut.empty()) walk.leaveOut = IdOf(options.leaveOut);
  const std::optional<FileId> top = IdOf(folder);
  if (!top) throw PackError("cannot read folder " + Utf8Path(folder));
  walk.openFolders.push_back(*top);
  WalkFolder(walk, folder, "");

  std::sort(walk.files.begin(), walk.files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.shownName < b.shownName; });
  std::uint64_t total = 0;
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
    total += file.size + kEntryFixedSize + file.name.size() + 1;
    if (total >= 0x80000000u) throw PackError("the files add up to 2 GiB or more");
  }
  RefuseCaseCollisions(walk.files);

  std::vector<std::string> names;
  names.reserve(walk.files.size());
  for (const FolderFile& file : walk.files) names.push_back(file.shownName);
  FolderListing listing;
  listing.files.reserve(walk.files.size());
  for (const std::size_t index : EntryOrder(names, options.first))
    listing.files.push_back(std::move(walk.files[index]));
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

  std::vector<std::uint8_t> image(static_cast<std::size_t>(imageSize), 0);
  CrcTable crc;
  BuildCrcTable(crc);

  std::uint32_t entry = kImageHeaderSize;
  std::uint32_t data = static_cast<std::uint32_t>(kImageHeaderSize + tableSize);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = *files[i].name;
    const auto nameArea = static_cast<std::uint32_t>(name.size() + 1);
    const auto size = static_cast<std::uint32_t>(files[i].size);
    fillData(i, &image[data]);
    std::uint8_t* e = &image[entry];
    WriteLe32(e + kEntryNameAreaSize, nameArea);
    WriteLe32(e + kEntryDataCrc, UpdateCrc(crc, &image[data], size, ImageCrcSeed));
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
            UpdateCrc(crc, header + kImageHeaderSize, static_cast<std::uint32_t>(tableSize), ImageCrcSeed));
  WriteLe32(header + kDataEndOffset, static_cast<std::uint32_t>(imageSize));
  WriteLe32(header + kHeaderCrcOffset, UpdateCrc(crc, header + 4, kImageHeaderSize - 4, ImageCrcSeed));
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
