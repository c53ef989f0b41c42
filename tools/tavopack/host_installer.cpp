// Linking the host installer with the host's compiler: the payload record
// goes into an assembler file's read-only data (.incbin), which is linked
// with the stub kit's archives and the options of its linker.txt.
#include "host_installer.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/tool_services.h"
#include "tool_support.h"

namespace tavopack {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCompiler = "c++";
constexpr const char* kSymbol = "tavo_payload_record";
constexpr const char* kEndSymbol = "tavo_payload_record_end";
constexpr const char* kSection = ".section .rodata";

// Owns a temporary folder for as long as the object lives. The destructor also runs when a
// ToolError leaves LinkHostInstaller, so a failed link is cleaned up as well.
class ScratchFolder {
 public:
  ScratchFolder() : path_(platform::MakeScratchFolder("tavopack-")) {
    if (path_.empty()) throw ToolError("cannot create a temporary folder");
  }
  ~ScratchFolder() {
    // The error_code form keeps remove_all from throwing; an exception leaving a destructor would
    // end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One argument per line, so an argument may hold spaces inside: "-lm \r" gives "-lm", while blank
// lines and those starting with # are dropped. A file that does not open gives an empty list.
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

std::string HostInstallerUnavailable() { return {}; }

void LinkHostInstaller(const InstallerArgs& args, const fs::path& kit, const BuiltPayload& built) {
  std::vector<std::string> archives, objects;
  std::error_code error;
  // A folder that does not open sets error and yields no items, so it ends in the same message as
  // a kit without archives.
  for (const auto& item : fs::directory_iterator(kit, error)) {
    if (item.path().extension() == ".a") archives.push_back(item.path().string());
    if (item.path().extension() == ".o") objects.push_back(item.path().string());
  }
  if (error || archives.empty())
    throw ToolError("no stub kit for " + args.target + " in " + kit.string() +
                    " (build it with the README's build command, or give --stub-dir)");
  // Directory order is unspecified; sorting gives the linker a stable one.
  std::sort(archives.begin(), archives.end());
  std::sort(objects.begin(), objects.end());

  ScratchFolder scratch;
  const fs::path record = scratch.path() / "payload.bin";
  const fs::path source = scratch.path() / "payload.s";
  const fs::path object = scratch.path() / "payload.o";
  WritePayloadRecord(record.string(), built);
  {
    // The inner scope closes the stream, so the text is flushed before the assembler reads it.
    std::ofstream out(source);
    // The end label follows the bytes directly, so end minus start is the record's size. The last
    // line marks the object as needing no executable stack.
    out << "\t" << kSection << "\n"
        << "\t.globl " << kSymbol << "\n"
        << "\t.globl " << kEndSymbol << "\n"
        << "\t.balign 4\n"
        << kSymbol << ":\n"
        << "\t.incbin \"" << record.string() << "\"\n"
        << kEndSymbol << ":\n"
        << "\t.section .note.GNU-stack,\"\",@progbits\n";
    if (!out) throw ToolError("cannot write " + source.string());
  }

  const std::string compiler = args.compiler.empty() ? kCompiler : args.compiler;
  if (!platform::RunProgram({compiler, "-c", "-x", "assembler", source.string(), "-o", object.string()}))
    throw ToolError("could not assemble the payload with " + compiler);

  std::vector<std::string> link = {compiler, "-o", args.pack.output, object.string()};
  link.insert(link.end(), objects.begin(), objects.end());
  // Within the group the linker searches the archives again until nothing new resolves, so their
  // alphabetical order need not follow their dependencies.
  link.push_back("-Wl,--start-group");
  link.insert(link.end(), archives.begin(), archives.end());
  link.push_back("-Wl,--end-group");
  for (const std::string& arg : ReadLinkerArguments(kit / "linker.txt")) link.push_back(arg);
  if (!platform::RunProgram(link)) throw ToolError("could not link " + args.pack.output + " with " + compiler);
}

}  // namespace tavopack
