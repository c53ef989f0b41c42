// extract: the same walk, checks and writes as the installer's worker.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "entry_names.h"
#include "payload/extract_entries.h"
#include "platform/host/host_files.h"
#include "platform/host/host_windows.h"
#include "tool_support.h"

namespace tavopack {
namespace {

// The worker's path form: absolute, backslash-separated, ending with one.
std::string FolderPrefix(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw ToolError("cannot create " + folder + ": " + error.message());
  std::string prefix = std::filesystem::absolute(folder).lexically_normal().string();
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
  platform::WindowHandle window = platform::host::CreateHostWindow();
  platform::host::SetInvalidateHook([&bar](platform::WindowHandle w) {
    bar.Show(platform::GetWindowLongA(w, platform::kGwlUserData) / 100.0);
  });
  tavo::ProgressMeter meter;
  tavo::SetUpMeter(meter, payload.unpackedSize(), window);

  // Names are written as UTF-8, converted from the payload's code page.
  platform::host::SetEntryCodePage(args.codePage);
  EntryNames names(args.codePage);

  tavo::ActiveMeter = &meter;
  std::vector<std::uint8_t> image;
  tavo::ExtractReport report;
  try {
    image = payload.Decode();
    report = tavo::ExtractImageEntries(image.data(), static_cast<std::uint32_t>(image.size()),
                                       prefix.c_str(), meter, {},
                                       [&](const tavo::ImageEntry& entry) { return names.Check(entry.name); });
  } catch (...) {
    tavo::ActiveMeter = nullptr;
    platform::host::SetInvalidateHook(nullptr);
    platform::host::DestroyHostWindow(window);
    throw;
  }
  tavo::ActiveMeter = nullptr;
  platform::host::SetInvalidateHook(nullptr);
  platform::host::DestroyHostWindow(window);
  bar.Finish();

  switch (report.outcome) {
    case tavo::ExtractOutcome::Completed:
    case tavo::ExtractOutcome::Stopped:
      if (!args.quiet) std::printf("extracted %u files to %s\n", report.filesWritten, args.folder.c_str());
      return 0;
    case tavo::ExtractOutcome::DataError:
      std::fprintf(stderr, "tavopack: %s: data error%s%s after %u files: %s\n",
                   args.payload.c_str(), report.entryName.empty() ? "" : " in entry ",
                   report.entryName.empty() ? "" : names.Shown(report.entryName.c_str()).c_str(),
                   report.filesWritten, tavo::DescribeImageFault(report.fault));
      return 1;
    case tavo::ExtractOutcome::WriteError:
      std::fprintf(stderr, "tavopack: cannot write %s\n", report.path.c_str());
      return 1;
  }
  return 1;
}

}  // namespace tavopack
