// installer: a product folder in, a finished installer executable out. For
// Windows the payload record is added to the target's prebuilt stub program
// as a section of read-only data, which the stub finds in its own section
// table: no compiler or linker is needed. The host installer, a test
// vehicle, is still linked from its stub kit with the host's compiler.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "payload/format_constants.h"
#include "payload/image_format.h"
#include "tool_support.h"

extern char** environ;

namespace tavopack {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  // For the host's link: its compiler, the record's symbol and section.
  const char* compiler;
  const char* symbol;
  const char* section;
};

constexpr Target kTargets[] = {
    {"win32", nullptr, nullptr, nullptr},
    {"win64", nullptr, nullptr, nullptr},
    {"host", "c++", "tavo_payload_record", ".section .rodata"},
};

const Target& FindTarget(const std::string& name) {
  for (const Target& target : kTargets)
    if (name == target.name) return target;
  throw ToolError("unknown target " + name + " (use win32, win64 or host)");
}

// Runs a program with its arguments, no shell in between; its output goes to
// ours. True when it exits with 0.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavopack-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw ToolError("cannot create a temporary folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> ReadLinkerArguments(const fs::path& file) {
  std::vector<std::string> args;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') args.push_back(line);
  }
  return args;
}

// The target's stub: given, or beside this program (the build tree and the
// Windows folder), or in the installed tree's library folder.
fs::path StubFolder(const InstallerArgs& args, const std::string& toolPath) {
  if (!args.stubFolder.empty()) return args.stubFolder;
  const fs::path here = fs::absolute(toolPath).parent_path();
  const fs::path candidates[] = {here / "stubs" / args.target,
                                 here.parent_path() / "lib" / "tavo" / "stubs" / args.target};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return candidates[0];
}

void WriteWindowsInstaller(const InstallerArgs& args, const fs::path& stubFolder,
                           const BuiltPayload& built) {
  const fs::path stubPath = stubFolder / "stub.exe";
  std::error_code error;
  if (!fs::is_regular_file(stubPath, error))
    throw ToolError("no " + args.target + " stub at " + stubPath.string() +
                    " (build it with the README's build command, or give --stub-dir)");
  const std::vector<std::uint8_t> stub = ReadFileBytes(stubPath.string());
  std::uint8_t header[tavo::kPayloadRecordHeader];
  tavo::WriteLe32(header, static_cast<std::uint32_t>(built.packed.size()));
  tavo::WriteLe32(header + 4, static_cast<std::uint32_t>(built.imageBytes));
  tavo::packer::PeInstaller installer;
  try {
    installer = tavo::packer::AddPayloadSection(stub, tavo::kPayloadSectionName, header, built.packed);
  } catch (const tavo::packer::PackError& failure) {
    throw ToolError(stubPath.string() + ": " + failure.what());
  }
  const std::vector<std::uint8_t> zeros(installer.tailZeros, 0);
  WriteFileParts(args.pack.output, {{installer.head.data(), installer.head.size()},
                                    {header, sizeof header},
                                    {built.packed.data(), built.packed.size()},
                                    {zeros.data(), zeros.size()}});
}

void LinkHostInstaller(const InstallerArgs& args, const fs::path& kit, const Target& target,
                       const BuiltPayload& built) {
  std::vector<std::string> archives, objects;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(kit, error)) {
    if (item.path().extension() == ".a") archives.push_back(item.path().string());
    if (item.path().extension() == ".o") objects.push_back(item.path().string());
  }
  if (error || archives.empty())
    throw ToolError("no stub kit for " + args.target + " in " + kit.string() +
                    " (build it with the README's build command, or give --stub-dir)");
  std::sort(archives.begin(), archives.end());
  std::sort(objects.begin(), objects.end());

  ScratchFolder scratch;
  const fs::path record = scratch.path() / "payload.bin";
  const fs::path source = scratch.path() / "payload.s";
  const fs::path object = scratch.path() / "payload.o";
  WritePayloadRecord(record.string(), built);
  {
    std::ofstream out(source);
    out << "\t" << target.section << "\n"
        << "\t.globl " << target.symbol << "\n"
        << "\t.balign 4\n"
        << target.symbol << ":\n"
        << "\t.incbin \"" << record.string() << "\"\n"
        << "\t.section .note.GNU-stack,\"\",@progbits\n";
    if (!out) throw ToolError("cannot write " + source.string());
  }

  const std::string compiler = args.compiler.empty() ? target.compiler : args.compiler;
  if (!RunProgram({compiler, "-c", "-x", "assembler", source.string(), "-o", object.string()}))
    throw ToolError("could not assemble the payload with " + compiler);

  std::vector<std::string> link = {compiler, "-o", args.pack.output, object.string()};
  link.insert(link.end(), objects.begin(), objects.end());
  link.push_back("-Wl,--start-group");
  link.insert(link.end(), archives.begin(), archives.end());
  link.push_back("-Wl,--end-group");
  for (const std::string& arg : ReadLinkerArguments(kit / "linker.txt")) link.push_back(arg);
  if (!RunProgram(link)) throw ToolError("could not link " + args.pack.output + " with " + compiler);
}

}  // namespace

int RunInstaller(const InstallerArgs& args, const std::string& toolPath) {
  const auto start = std::chrono::steady_clock::now();
  const Target& target = FindTarget(args.target);
  const fs::path stubFolder = StubFolder(args, toolPath);
  const bool windows = std::string(target.name) != "host";
  // The stub is looked at before the long packing, so a missing one is told at once.
  if (windows && !fs::is_regular_file(stubFolder / "stub.exe"))
    throw ToolError("no " + args.target + " stub at " + (stubFolder / "stub.exe").string() +
                    " (build it with the README's build command, or give --stub-dir)");

  const BuiltPayload built = BuildPayload(args.pack);
  if (windows)
    WriteWindowsInstaller(args, stubFolder, built);
  else
    LinkHostInstaller(args, stubFolder, target, built);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.pack.quiet) PrintPackSummary(args.pack.output, built, args.pack.level, seconds);
  return 0;
}

}  // namespace tavopack
