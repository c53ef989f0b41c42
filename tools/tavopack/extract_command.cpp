// extract: the same walk, checks and writes as the installer's worker.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "entry_names.h"
#include "packer/utf8_paths.h"
#include "payload/extract_entries.h"
#include "payload/extraction_worker.h"
#include "payload/packed_payload.h"
#include "progress/progress_meter.h"
#include "platform/platform.h"
#include "platform/tool_services.h"
#include "payload_reader.h"
#include "tool_support.h"

namespace tavopack {
namespace {

// The worker's path form: absolute, backslash-separated, ending with one.
std::string FolderPrefix(const std::string& folder) {
  const std::filesystem::path path = tavo::packer::PathFromUtf8(folder);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw ToolError("cannot create " + folder + ": " + error.message());
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) throw ToolError("cannot use " + folder + ": " + error.message());
  std::string prefix = tavo::packer::Utf8Path(absolute.lexically_normal());
  for (char& c : prefix)
    if (c == '/') c = '\\';
  if (prefix.empty() || prefix.back() != '\\') prefix += '\\';
  return prefix;
}

}  // namespace

int RunExtract(const ExtractArgs& args) {
  PayloadReader payload(args.payload);
  const std::string prefix = FolderPrefix(args.folder);

  ProgressBar bar("extracting", !args.quiet && StderrIsTerminal());
  tavo::ProgressMeter meter;
  // The bar follows the meter as it changes.
  const auto shown = [&bar](std::uint32_t percent) { bar.Show(percent / 100.0); };
  tavo::SetUpMeter(meter, tavo::ExtractionWork(payload.unpackedSize()), shown);
  const auto counted = [&meter](std::uint32_t bytes) { tavo::AddProgress(meter, bytes); };
  const tavo::ProgressReport progress = counted;
  const tavo::OutputReport decoded = tavo::CountPlacedBytes(progress);

  // Names are written as UTF-8, converted from the payload's code page, each
  // where Windows would write it: a name that repeats an earlier one but for
  // case replaces that file under the earlier spelling.
  platform::SetEntryCodePage(args.codePage);
  EntryNames names(args.codePage);
  std::string respelled;  // the code page bytes of the current entry's spelling
  const auto placeName = [&](tavo::ImageEntry& entry) {
    // A name that is no text of the code page is refused before anything is
    // written, whatever the system would make of its bytes.
    const std::optional<std::string> decoded = names.Decode(entry.name);
    if (!decoded) return tavo::ImageFault::NameNotAPath;
    const EntryPlace place = names.Place(entry.name);
    if (place.kind == EntryPlace::FileAndFolder) return tavo::ImageFault::SameName;
    if (place.spelling != *decoded) {
      const std::optional<std::string> bytes = names.Encode(place.spelling);
      if (!bytes) return tavo::ImageFault::NameNotAPath;
      respelled = *bytes;
      entry.name = respelled.c_str();
    }
    return tavo::ImageFault::None;
  };
  const auto afterEntry = [](const tavo::ImageEntry&, const char*) { return true; };

  const ByteBuffer image = payload.Decode(decoded);
  const tavo::ExtractReport report =
      tavo::ExtractImageEntries(image.data(), static_cast<std::uint32_t>(image.size()),
                                prefix.c_str(), progress, afterEntry, placeName);
  bar.Finish();

  switch (report.outcome) {
    case tavo::ExtractOutcome::Completed:
    case tavo::ExtractOutcome::Stopped:
      if (!args.quiet) std::printf("extracted %u files to %s\n", report.filesWritten, args.folder.c_str());
      return 0;
    case tavo::ExtractOutcome::DataError:
      std::fprintf(stderr, "tavopack: %s: data error%s%s after %u files: %s\n",
                   args.payload.c_str(), report.entryName == nullptr ? "" : " in entry ",
                   report.entryName == nullptr ? "" : names.Shown(report.entryName).c_str(),
                   report.filesWritten, tavo::DescribeImageFault(report.fault));
      return 1;
    case tavo::ExtractOutcome::WriteError:
      std::fprintf(stderr, "tavopack: cannot write %s\n", report.path);
      return 1;
    case tavo::ExtractOutcome::OutOfMemory:  // the image is decoded above, not by the extraction
      break;
  }
  return 1;
}

}  // namespace tavopack
