#include "packer/image_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include "payload/format_constants.h"
#include "payload/image_format.h"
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

// Why a folder's file name cannot become an entry name, or empty.
std::string NameProblem(const std::string& name) {
  if (name.size() > kMaxEntryNameLength)
    return "longer than " + std::to_string(kMaxEntryNameLength) + " characters";
  if (!IsSafeEntryName(name.c_str())) return "not a plain relative name";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(start, end - start);
    for (unsigned char c : component) {
      if (c < 32 || std::strchr("<>:\"/|?*", c) != nullptr)
        return "contains a character Windows does not allow in file names";
    }
    if (component.back() == '.' || component.back() == ' ')
      return "a name part ends with a dot or a space";
    if (IsDeviceName(component)) return "a name part is a Windows device name";
    start = end + 1;
  }
  return {};
}

bool SameName(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read " + path.string());
  std::vector<std::uint8_t> bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size < 0) throw PackError("cannot read " + path.string());
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw PackError("cannot read " + path.string());
  return bytes;
}

}  // namespace

std::vector<std::string> OrderEntryNames(std::vector<std::string> names,
                                         const std::vector<std::string>& explicitFirst) {
  std::vector<std::string> ordered;
  for (const std::string& wanted : explicitFirst) {
    auto it = std::find(names.begin(), names.end(), wanted);
    if (it == names.end()) throw PackError("no file named " + wanted + " to put first");
    ordered.push_back(*it);
    names.erase(it);
  }
  std::sort(names.begin(), names.end());
  // The update check stops after the setup program, so the configuration
  // must come before it and everything else after it.
  for (const char* leading : {"Setup.cfg", "Setup.exe"}) {
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return SameName(n, leading); });
    if (it != names.end()) {
      ordered.push_back(*it);
      names.erase(it);
    }
  }
  ordered.insert(ordered.end(), names.begin(), names.end());
  return ordered;
}

std::vector<ImageFile> CollectFolder(const std::filesystem::path& folder,
                                     const std::vector<std::string>& explicitFirst) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw PackError(folder.string() + " is not a folder");

  std::vector<std::string> names;
  std::vector<fs::path> paths;
  std::uint64_t total = 0;
  fs::recursive_directory_iterator it(folder, error), end;
  if (error) throw PackError("cannot read folder " + folder.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) throw PackError("cannot read folder " + folder.string() + ": " + error.message());
    if (it->is_directory()) continue;
    const fs::path relative = fs::relative(it->path(), folder);
    std::string name;
    for (const fs::path& part : relative) {
      const std::string text = part.string();
      if (text.find('\\') != std::string::npos)
        throw PackError(relative.string() + ": a name part contains a backslash");
      if (!name.empty()) name += '\\';
      name += text;
    }
    if (!it->is_regular_file()) throw PackError(relative.string() + ": not a regular file");
    if (const std::string problem = NameProblem(name); !problem.empty())
      throw PackError(relative.string() + ": " + problem);
    total += it->file_size() + kEntryFixedSize + name.size() + 1;
    if (total >= 0x80000000u) throw PackError("the files add up to 2 GiB or more");
    names.push_back(name);
    paths.push_back(it->path());
  }

  std::vector<ImageFile> files;
  for (const std::string& name : OrderEntryNames(names, explicitFirst)) {
    const std::size_t index = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    files.push_back({name, ReadWholeFile(paths[index])});
  }
  return files;
}

std::vector<std::uint8_t> BuildImage(const std::vector<ImageFile>& files) {
  std::uint64_t tableSize = 4;  // the terminator word
  std::uint64_t dataSize = 0;
  for (const ImageFile& file : files) {
    if (const std::string problem = NameProblem(file.name); !problem.empty())
      throw PackError(file.name + ": " + problem);
    tableSize += kEntryFixedSize + file.name.size() + 1;
    dataSize += file.data.size();
  }
  const std::uint64_t imageSize = kImageHeaderSize + tableSize + dataSize;
  if (!UnpackedSizeFits(imageSize)) throw PackError("the image would be 2 GiB or more");

  std::vector<std::uint8_t> image(static_cast<std::size_t>(imageSize), 0);
  CrcTable crc;
  BuildCrcTable(crc);

  std::uint32_t entry = kImageHeaderSize;
  std::uint32_t data = static_cast<std::uint32_t>(kImageHeaderSize + tableSize);
  for (const ImageFile& file : files) {
    const auto nameArea = static_cast<std::uint32_t>(file.name.size() + 1);
    const auto size = static_cast<std::uint32_t>(file.data.size());
    std::uint8_t* e = &image[entry];
    WriteLe32(e + kEntryNameAreaSize, nameArea);
    WriteLe32(e + kEntryDataCrc, UpdateCrc(crc, file.data.data(), size, ImageCrcSeed));
    WriteLe32(e + kEntryDataSize, size);
    WriteLe32(e + kEntryDataOffset, data);
    std::memcpy(e + kEntryFixedSize, file.name.c_str(), nameArea);
    if (size > 0) std::memcpy(&image[data], file.data.data(), size);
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

}  // namespace tavo::packer
