// Building the unpacked image from a product folder: header, entry table and
// every file's data, each with its checksum.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer/windows_names.h"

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

// What a file holds, judged from its first bytes. The entry order groups
// files by it, in this order.
enum class ContentClass : std::uint8_t { Text, Program, Other, Audio };
ContentClass ClassifyContent(const std::uint8_t* head, std::size_t size);

// Default order: "Setup.cfg", then "Setup.exe" (compared without regard to
// case), then every other file grouped by kind, so that similar files lie
// close together in the image and within reach of each other's matches:
// by content class (when classes are given, one per name), then by
// extension (lower-cased), then in sorted order of the name. (ListFolder
// then orders each kind by content, see SimilarityChain.) With explicit
// names, those come first in the order given (each must exist), then the
// rest in the default order. The result holds indices into names.
std::vector<std::size_t> EntryOrder(const std::vector<std::string>& names,
                                    const std::vector<std::string>& explicitFirst = {},
                                    const std::vector<ContentClass>& classes = {});
// The same order as names.
std::vector<std::string> OrderEntryNames(const std::vector<std::string>& names,
                                         const std::vector<std::string>& explicitFirst = {},
                                         const std::vector<ContentClass>& classes = {});

// Content samples of a file for the similarity order: hashes of 16-byte
// strings at places the content chooses (about one position in 128), sorted,
// each once. Files sharing strings share samples wherever the strings lie.
std::vector<std::uint64_t> ContentSamples(const std::uint8_t* data, std::size_t size);

// An order of files (given in name order, with their samples and sizes) in
// which each file follows files whose content it shares: from the first, the
// next is the one with the largest share of its samples among the files
// placed within the last `reach` bytes, the first in name order among
// equals, or the first remaining when none shares any. Indices into samples.
std::vector<std::size_t> SimilarityChain(const std::vector<std::vector<std::uint64_t>>& samples,
                                         const std::vector<std::uint64_t>& sizes, std::uint64_t reach);

struct FolderOptions {
  std::vector<std::string> first;  // names to put first, UTF-8 with backslashes
  unsigned codePage = kDefaultCodePage;
  // A file left out wherever it is met (the output being written), by
  // identity, so a link to it is left out too; empty for none.
  std::filesystem::path leaveOut;
  // A file passed over without a word: the output's unfinished copy, left
  // behind by a run that was stopped.
  std::filesystem::path passOver;
  // Threads that read and sample files for the order at once; 0 for one
  // per core. The order is the same for every count.
  unsigned threads = 0;
};

// A file of the folder, not yet read.
struct FolderFile {
  std::string name;       // the entry name, in the code page
  std::string shownName;  // the same name in UTF-8, for messages
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct FolderListing {
  std::vector<FolderFile> files;      // in entry order
  std::vector<std::string> leftOut;   // UTF-8 names of the files left out
  std::uint64_t imageBytes = 0;       // the size of the image these files make
};

// Lists every file below folder as it would arrive on Windows: links are
// followed (a link's files under the link's own name), names are converted
// to the code page. Throws PackError naming the file for a link that leads
// to nothing or back into its own folder, a name the code page cannot
// express or Windows could not write, two names that Windows takes for one,
// and files that make an image of 2 GiB or more (told before anything is
// read).
FolderListing ListFolder(const std::filesystem::path& folder, const FolderOptions& options = {});

// Reads every listed file below folder in entry order.
std::vector<ImageFile> CollectFolder(const std::filesystem::path& folder,
                                     const FolderOptions& options = {});

// BuildImage of the listed files, each read straight into the image.
// progress, when set, is told the bytes read so far.
std::vector<std::uint8_t> BuildImageFromFolder(
    const FolderListing& listing, const std::function<void(std::uint64_t)>& progress = {});

// Why Windows could not write a file of this name (UTF-8, backslashes between
// folder levels) where the installer puts it, or empty: a character it does
// not allow, or what the installer's own name rule refuses (a part ending in
// a dot or a space, a device name, a name that could leave the folder).
std::string WindowsNameProblem(const std::string& name);

// Lays out the image: header, the table (entries, then the terminator word),
// then the files' data in table order. Names are stored as they stand (texts
// of the code page); one the installer would refuse (too long, or one that
// could leave its folder) or an image of 2 GiB or more throws PackError.
std::vector<std::uint8_t> BuildImage(const std::vector<ImageFile>& files);

}  // namespace tavo::packer
