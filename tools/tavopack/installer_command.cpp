// installer: a product folder in, a finished installer executable out. The
// payload record becomes an object file whose read-only data the stub finds
// by name, linked with the target's prebuilt stub kit.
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
#include "tool_support.h"

extern char** environ;

namespace tavopack {
namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  const char* compiler;
  const char* symbol;   // the payload record's name as the target's linker sees it
  const char* section;  // read-only data
};

constexpr Target kTargets[] = {
    {"win32", "i686-w64-mingw32-g++", "_tavo_payload_record", ".section .rdata,\"dr\""},
    {"win64", "x86_64-w64-mingw32-g++", "tavo_payload_record", ".section .rdata,\"dr\""},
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

}  // namespace

int RunInstaller(const InstallerArgs& args, const std::string& toolPath) {
  const auto start = std::chrono::steady_clock::now();
  const Target& target = FindTarget(args.target);

  fs::path kit = args.stubFolder;
  if (kit.empty()) kit = fs::absolute(toolPath).parent_path() / "stubs" / target.name;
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

  const BuiltPayload built = BuildPayload(args.pack);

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
        << "\t.incbin \"" << record.string() << "\"\n";
    if (std::string(target.name) == "host") out << "\t.section .note.GNU-stack,\"\",@progbits\n";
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

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!args.pack.quiet) PrintPackSummary(args.pack.output, built, args.pack.level, seconds);
  return 0;
}

}  // namespace tavopack
