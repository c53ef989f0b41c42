// extract: the same walk, checks and writes as the installer's worker.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "entry_names.h"
#include "payload/extract_entries.h"
#include "platform/host/host_files.h"
#include "platform/host/host_windows.h"
#include "tool_support.h"
#include "unpack/unpack_payload.h"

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

// The payload file read piece by piece as the decoder asks for it, rather
// than whole: only the record's header is looked at up front, so the packed
// bytes never sit in memory beside the image all at once.
class StreamedPayload {
 public:
  explicit StreamedPayload(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return;
    // The record check reads the two sizes only; a mapping gives it the
    // file's length without reading the rest.
    const auto size = static_cast<std::size_t>(info.st_size);
    void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (base == MAP_FAILED) return;
    fault_ = tavo::ReadPackedPayload(static_cast<const std::uint8_t*>(base), size, view_);
    munmap(base, size);
    view_.packedBytes = nullptr;
    usable_ = true;
  }
  ~StreamedPayload() {
    if (fd_ >= 0) close(fd_);
  }
  StreamedPayload(const StreamedPayload&) = delete;
  StreamedPayload& operator=(const StreamedPayload&) = delete;

  bool usable() const { return usable_; }
  tavo::PayloadFault fault() const { return fault_; }
  const tavo::PackedPayloadView& view() const { return view_; }

  static std::size_t Read(void* context, std::uint8_t* buffer, std::size_t capacity) {
    auto& self = *static_cast<StreamedPayload*>(context);
    const std::uint64_t left = self.view_.packedSize - self.done_;
    std::size_t want = capacity < left ? capacity : static_cast<std::size_t>(left);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(self.fd_, buffer + got, want - got,
                              static_cast<off_t>(tavo::kPayloadRecordHeader + self.done_ + got));
      if (n <= 0) break;  // a file cut short meanwhile reads as the stream's end
      got += static_cast<std::size_t>(n);
    }
    self.done_ += got;
    return got;
  }

 private:
  int fd_ = -1;
  bool usable_ = false;
  tavo::PayloadFault fault_ = tavo::PayloadFault::None;
  tavo::PackedPayloadView view_;
  std::uint64_t done_ = 0;
};

}  // namespace

int RunExtract(const ExtractArgs& args) {
  // A file that cannot be opened or mapped takes the ordinary read, with its messages.
  StreamedPayload streamed(args.payload);
  PayloadFile file;
  if (streamed.usable()) {
    if (streamed.fault() != tavo::PayloadFault::None)
      throw ToolError(args.payload + ": not a payload file: " +
                      tavo::DescribePayloadFault(streamed.fault()));
    file.view = streamed.view();
  } else {
    file = ReadPayloadFile(args.payload);
  }
  const std::string prefix = FolderPrefix(args.folder);

  ProgressBar bar("extracting", !args.quiet && StderrIsTerminal());
  platform::WindowHandle window = platform::host::CreateHostWindow();
  platform::host::SetInvalidateHook([&bar](platform::WindowHandle w) {
    bar.Show(platform::GetWindowLongA(w, platform::kGwlUserData) / 100.0);
  });
  tavo::ProgressMeter meter;
  tavo::SetUpMeter(meter, file.view.unpackedSize, window);

  // Names are written as UTF-8, converted from the payload's code page.
  platform::host::SetEntryCodePage(args.codePage);
  EntryNames names(args.codePage);

  tavo::ActiveMeter = &meter;
  std::vector<std::uint8_t> image;
  tavo::ExtractReport report;
  try {
    if (streamed.usable()) {
      image.resize(file.view.unpackedSize);
      if (tavo::UnpackPayloadFrom(&StreamedPayload::Read, &streamed, image.data(),
                                  image.data() + image.size()) == 0)
        throw ToolError("not enough memory for the decoder's window");
    } else {
      image = UnpackImage(file);
    }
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
