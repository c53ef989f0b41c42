// installer: a product folder in, a finished installer executable out. For
// Windows the payload record is added to the target's prebuilt stub program
// as a section of read-only data, which the stub finds in its own section
// table: no compiler or linker is needed. The host installer, a test
// vehicle, is still linked from its stub kit with the host's compiler
// (host_installer.h).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "commands.h"
#include "host_installer.h"
#include "installer_identity.h"
#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/utf8_paths.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "payload/packed_payload.h"
#include "tool_support.h"

namespace tavopack {
namespace {

namespace fs = std::filesystem;
using tavo::packer::PathFromUtf8;
using tavo::packer::Utf8Path;

constexpr const char* kTargets[] = {"win32", "win64", "host"};

// Above this image size a 32-bit installer may not run everywhere: its
// program image (the packed payload) and the image block it unpacks into
// must both find room in a 32-bit address space. Under Wine it installs up
// to about 1,000 MiB of incompressible files, where the program image reaches
// the loader's 1 GiB; 32-bit Windows gives image and block 2 GiB together
// (bench/results/big-payload.md).
constexpr std::uint64_t kWin32SafeImageBytes = std::uint64_t{768} << 20;

void WarnOfWin32Size(std::uint64_t imageBytes) {
  if (imageBytes <= kWin32SafeImageBytes) return;
  std::fprintf(stderr,
               "tavopack: warning: the image is %s; above %s a 32-bit installer may fail to "
               "start or run out of memory. Use --target win64 if your users have 64-bit "
               "Windows.\n",
               HumanBytes(imageBytes).c_str(), HumanBytes(kWin32SafeImageBytes).c_str());
}

const char* FindTarget(const std::string& name) {
  for (const char* target : kTargets)
    if (name == target) return target;
  throw ToolError("unknown target " + name + " (use win32, win64 or host)");
}

// The target's stub: given, or beside this program (the build tree and the
// Windows folder), or in the installed tree's library folder.
fs::path StubFolder(const InstallerArgs& args, const std::string& toolPath) {
  if (!args.stubFolder.empty()) return PathFromUtf8(args.stubFolder);
  std::error_code error;
  const fs::path here = fs::absolute(PathFromUtf8(toolPath), error).parent_path();
  const fs::path candidates[] = {here / "stubs" / args.target,
                                 here.parent_path() / "lib" / "tavo" / "stubs" / args.target};
  for (const fs::path& candidate : candidates) {
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return candidates[0];
}

// What a step on the stub's headers refuses, told with the stub's name.
template <typename Step>
auto AboutStub(const fs::path& stubPath, Step step) {
  try {
    return step();
  } catch (const tavo::packer::PackError& failure) {
    throw ToolError(Utf8Path(stubPath) + ": " + failure.what());
  }
}

// A Windows installer written as its payload is made: the stub's head and
// the record's header are left as zeros until the packed size is known.
class WindowsInstallerFile {
 public:
  WindowsInstallerFile(const InstallerArgs& args, const fs::path& stubFolder, const std::vector<std::uint8_t>& stub)
      : args_(args), stubPath_(stubFolder / "stub.exe"), stub_(stub) {}

  void Add(std::span<const std::uint8_t> stored) {
    if (!out_) {
      const std::uint64_t recordOffset = AboutStub(stubPath_, [&] { return tavo::packer::PayloadSectionOffset(stub_); });
      out_.emplace(args_.pack.output);
      out_->WriteZeros(recordOffset + tavo::kPayloadRecordHeader);
    }
    packedSum_.Add(stored);
    out_->Write(stored.data(), stored.size());
  }

  void Finish(const BuiltPayload& built) {
    if (!out_) Add({});
    const auto header = RecordHeader(built);
    const tavo::packer::PeInstaller installer = AboutStub(stubPath_, [&] {
      return tavo::packer::AddPayloadSection(stub_, tavo::kPayloadSectionName, header, built.packedSize,
                                             packedSum_);
    });
    out_->WriteZeros(installer.tailZeros);
    out_->WriteAt(0, installer.head.data(), installer.head.size());
    out_->WriteAt(installer.head.size(), header.data(), header.size());
    out_->Commit();
  }

 private:
  const InstallerArgs& args_;
  fs::path stubPath_;
  const std::vector<std::uint8_t>& stub_;
  std::optional<StagedFile> out_;
  tavo::packer::PeChecksum packedSum_;
};

}  // namespace

int RunInstaller(const InstallerArgs& args, const std::string& toolPath) {
  const auto start = std::chrono::steady_clock::now();
  const bool windows = std::string(FindTarget(args.target)) != "host";
  if (!windows) {
    if (const std::string why = HostInstallerUnavailable(); !why.empty()) throw ToolError(why);
  }
  if (!windows && HasIdentityOptions(args))
    throw ToolError("--icon, --product-name, --version-info, --file-version, --forward-arguments, "
                    "--wait and --silent-switch are for Windows installers (--target win32 or win64)");
  const fs::path stubFolder = StubFolder(args, toolPath);
  const fs::path stubPath = stubFolder / "stub.exe";
  // The stub and the options are looked at before the long packing, so a
  // missing stub or a wrong option is told at once.
  std::error_code error;
  const fs::file_status stubStatus = fs::status(stubPath, error);
  if (windows && error && stubStatus.type() != fs::file_type::not_found)
    throw ToolError("cannot look at " + Utf8Path(stubPath) + ": " + error.message());
  if (windows && !fs::is_regular_file(stubStatus))
    throw ToolError("no " + args.target + " stub at " + Utf8Path(stubPath) +
                    " (build it with the README's build command, or give --stub-dir)");
  const tavo::packer::IdentityOptions identity = windows ? IdentityOptionsOf(args) : tavo::packer::IdentityOptions{};

  PackArgs pack = args.pack;
  std::vector<std::uint8_t> stub;
  // Once the folder is listed, and its size found fit, before its files are
  // read and packed: the stub with the product's identity.
  pack.listed = [&](std::uint64_t imageBytes) {
    if (args.target == "win32") WarnOfWin32Size(imageBytes);
    if (windows) stub = StubWithIdentity(args, identity, ReadFileBytes(Utf8Path(stubPath)), Utf8Path(stubPath));
  };
  BuiltPayload built;
  if (windows) {
    WindowsInstallerFile file(args, stubFolder, stub);
    built = BuildPayload(pack, [&](std::span<const std::uint8_t> stored) { file.Add(stored); });
    file.Finish(built);
  } else {
    built = BuildPayload(pack);
    LinkHostInstaller(args, stubFolder, built);
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.pack.quiet) PrintPackSummary(args.pack.output, built, args.pack.level, seconds);
  return 0;
}

}  // namespace tavopack
