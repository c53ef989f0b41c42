// Building the unpacked image from a product folder: header, entry table and
// every file's data, each with its checksum.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo::packer {

struct ImageFile {
  std::string name;  // relative, folder levels separated by backslashes
  std::vector<std::uint8_t> data;
};

// Every refusal of the packer (an unsafe or too long name, an image of 2 GiB
// or more, a folder that cannot be read) is reported with this.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest entry name the packer writes. The stub puts its work folder in
// front of every name in a 512-byte path buffer; this leaves room for a
// usual temp folder path.
inline constexpr std::size_t kMaxEntryNameLength = 259;

// Default order: "Setup.cfg", then "Setup.exe" (compared without regard to
// case), then every other file in sorted order of its name. With explicit
// names, those come first in the order given (each must exist), then the
// rest in the default order.
std::vector<std::string> OrderEntryNames(std::vector<std::string> names,
                                         const std::vector<std::string>& explicitFirst = {});

// Reads every regular file below folder (recursively) in entry order.
std::vector<ImageFile> CollectFolder(const std::filesystem::path& folder,
                                     const std::vector<std::string>& explicitFirst = {});

// Lays out the image: header, the table (entries, then the terminator word),
// then the files' data in table order. Throws PackError for an unsafe name or
// an image of 2 GiB or more.
std::vector<std::uint8_t> BuildImage(const std::vector<ImageFile>& files);

}  // namespace tavo::packer
