// tavopack: builds payloads from product folders and looks inside them.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "config_commands.h"
#include "packer/compress.h"
#include "packer/utf8_paths.h"
#include "packer/windows_names.h"
#include "platform/tool_services.h"
#include "tool_support.h"

namespace {

// An existing folder, its name taken as UTF-8 (CLI11's own check would take
// it in the system's narrow form); the messages are CLI11's.
const CLI::Validator kExistingFolder(
    [](std::string& text) -> std::string {
      std::error_code error;
      // The error_code form reports a bad path as a usage error instead of throwing. Links are
      // followed, so a link to a folder passes.
      const auto status = std::filesystem::status(tavo::packer::PathFromUtf8(text), error);
      if (error || status.type() == std::filesystem::file_type::none ||
          status.type() == std::filesystem::file_type::not_found)
        return "Directory does not exist: " + text;
      if (status.type() != std::filesystem::file_type::directory)
        return "Directory is actually a file: " + text;
      // For CLI11 an empty string means accepted; other text is the failure message.
      return {};
    },
    "DIR");

// A Windows code page the system's converter knows.
const CLI::Validator kCodePage(
    [](std::string& text) -> std::string {
      unsigned value = 0;
      // The conversion comes first, so text that is no number is refused without a lookup of
      // value.
      if (!CLI::detail::lexical_cast(text, value) || !tavo::packer::IsKnownCodePage(value))
        return "code page " + text + " is not known (for example 1250, 1251, 1252, 1253, 932)";
      return {};
    },
    "CODEPAGE");

// Tells the default as this machine sees it.
std::string ThreadsHelp() {
  // Zero asks for the default count, worked out while the options are being declared, so the help
  // text differs between machines.
  return "threads for sampling files for the order, the search for sound and the parse at levels 6 "
         "to 9 (the output is the same for any count); default: one per core, " +
         std::to_string(tavo::packer::ThreadCount(0)) + " here";
}

constexpr const char* kCodePageHelp =
    "Windows code page of the entry names (the installer's users' ANSI code page), e.g. "
    "1250, 1251, 1252, 1253, 932";

// The options of every command that packs a folder, pack and installer alike.
void AddPackOptions(CLI::App& command, tavopack::PackArgs& pack, const char* outputHelp) {
  // The defaults must be set before the options are added, because capture_default_str copies the
  // value of that moment into the help. CLI11 keeps references to the fields, so pack has to
  // outlive the parse.
  pack.level = tavo::packer::kDefaultLevel;
  pack.codePage = tavo::packer::kDefaultCodePage;
  command.add_option("DIR", pack.folder, "product folder")->required()->check(kExistingFolder);
  command.add_option("-o,--output", pack.output, outputHelp)->required();
  // Both ends of the range are allowed. The help text spells out 1 and 9 itself, so it has to be
  // changed together with the constants.
  command.add_option("-l,--level", pack.level, "compression level, 1 (fastest) to 9 (smallest)")
      ->check(CLI::Range(tavo::packer::kMinLevel, tavo::packer::kMaxLevel))
      ->capture_default_str();
  // An explicit 0 is refused; the default count is had by leaving the option out.
  command.add_option("--threads", pack.threads, ThreadsHelp())->check(CLI::Range(1u, 256u));
  command.add_option("--first", pack.first,
                     "put this entry (relative name) before all others; repeat for an explicit order");
  command.add_option("--codepage", pack.codePage, kCodePageHelp)->check(kCodePage)->capture_default_str();
  command.add_flag("-q,--quiet", pack.quiet, "no progress bar and no summary");
}

}  // namespace

// Works in three steps: declare the commands with their options bound to local variables, let the
// parse fill these, then run the command that was named. The variables live in main because CLI11
// writes to them during the parse and the commands read them afterwards. A command's own result is
// the exit status; usage errors and the exceptions caught here give 1.
int main(int argc, char** argv) {
  // Arguments and output are UTF-8 on every system, as paths are.
  const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
  // These pointers lead into the strings of arguments, which therefore must stay alive and
  // unchanged while utf8Argv is in use.
  std::vector<const char*> utf8Argv;
  for (const std::string& argument : arguments) utf8Argv.push_back(argument.c_str());
  // Set before the parse, since help and usage errors are printed from there on and may repeat
  // arguments in UTF-8.
  platform::UseUtf8Output();

  CLI::App app{
      "tavopack - builds installer payloads from a product folder and inspects them.\n"
      "A payload file holds the packed size and the unpacked size (32-bit little endian)\n"
      "followed by the packed bytes."};
  // Exactly one command is needed, so a bare "tavopack" is a usage error and the dispatch below
  // has a single match.
  app.require_subcommand(1);
  // The two texts are joined by the compiler, so TAVO_VERSION must be defined as a string literal.
  app.set_version_flag("--version", "tavopack " TAVO_VERSION);

  tavopack::PackArgs pack;
  // The app owns its subcommands; this pointer stays valid as long as app does and later tells
  // whether the command was named.
  CLI::App* packCommand = app.add_subcommand(
      "pack",
      "Build a payload from every file below DIR. Entry order: the --first names, then\n"
      "Setup.cfg, then Setup.exe, then all other files grouped by kind (text, programs,\n"
      "other data, WAV sounds, judged from their first bytes) and extension; within a\n"
      "group each next file is the one sharing most content with the last 1 MiB before\n"
      "it, in name order where nothing is shared.");
  AddPackOptions(*packCommand, pack, "payload file to write (written as OUTPUT.partial, renamed when whole)");

  tavopack::InstallerArgs installer;
  // Set ahead of the option for the same reason as the packing defaults: the help shows the value
  // held when the option is added.
  installer.target = "win32";
  CLI::App* installerCommand = app.add_subcommand(
      "installer",
      "Build a finished installer executable from every file below DIR: the payload (as\n"
      "'pack' builds it) added to the target's prebuilt stub program (stub.exe) as a section\n"
      "of its own; no compiler is needed. The stubs lie in stubs/TARGET beside this program\n"
      "or in ../lib/tavo/stubs/TARGET, or where --stub-dir says. The host target, a test\n"
      "vehicle, is linked from its stub kit with the host's compiler (c++). The same folder\n"
      "gives a byte-identical installer; sign it afterwards if you sign your programs.");
  // Fills the PackArgs inside installer, separate from the one of the pack command, so the
  // defaults of one never reach the other.
  AddPackOptions(*installerCommand, installer.pack,
                 "installer to write (win32 and win64: written as OUTPUT.partial, renamed when whole)");
  // The names are repeated in kTargets of installer_command.cpp, where FindTarget refuses unknown
  // ones; a new target has to be added in both places.
  installerCommand->add_option("-t,--target", installer.target, "win32, win64 or host")
      ->check(CLI::IsMember({"win32", "win64", "host"}))
      ->capture_default_str();
  installerCommand->add_option("--stub-dir", installer.stubFolder,
                               "folder of the target's stub.exe (host: of its stub kit)");
  // Left empty, it makes LinkHostInstaller use c++.
  installerCommand->add_option("--cxx", installer.compiler, "host target only: compiler driver to link with");
  // This option and those down to --silent-switch are accepted by the parse for any target.
  // RunInstaller refuses them for host, by way of HasIdentityOptions, so a new identity option
  // belongs there too.
  installerCommand->add_option("--icon", installer.icon,
                               "the installer's icon, an .ico file (default: Setup.exe's first icon)");
  // The field is an optional: not given means Setup.exe's name, while a given but empty name is an
  // error that IdentityOptionsOf reports.
  installerCommand->add_option("--product-name", installer.productName,
                               "the product's name in the installer's captions and version information "
                               "(default: Setup.exe's ProductName)");
  // The parse takes the text as it is. IdentityOptionsOf splits it at the equals sign, so a
  // missing one is told when the command runs.
  installerCommand->add_option("--version-info", installer.versionInfo,
                               "a version information text as KEY=TEXT, KEY as Windows names it "
                               "(CompanyName, ProductVersion, LegalCopyright, ...); repeatable; "
                               "default: Setup.exe's");
  installerCommand->add_option("--file-version", installer.fileVersion,
                               "the installer's file version, A.B.C.D (default: Setup.exe's)");
  installerCommand->add_flag("--forward-arguments", installer.forwardArguments,
                             "pass the installer's own arguments on to Setup.exe, as they stand");
  installerCommand->add_flag("--wait", installer.wait,
                             "wait for Setup.exe, then remove the work folder and exit with Setup.exe's "
                             "exit code (or one of the installer's own, see the README)");
  installerCommand->add_option("--silent-switch", installer.silentSwitches,
                               "an argument (such as /S) that makes the installer show no window and no "
                               "box, failures told by the exit code alone; repeatable, any case");
  installerCommand->footer(
      "With none of the last four options, a Windows installer takes the product's identity from\n"
      "its Setup.exe: the version information (ProductName, CompanyName, ProductVersion,\n"
      "FileVersion, LegalCopyright and the version numbers), the first icon with all its images,\n"
      "and the product's name in the captions of its window and message boxes. The options\n"
      "replace any part of it. Without --forward-arguments, --wait and --silent-switch the\n"
      "installer ignores its arguments and exits 0 once Setup.exe has started.");

  std::string unpackInput, unpackOutput;
  CLI::App* unpackCommand =
      app.add_subcommand("unpack", "Decompress a payload and write the raw image, without checks.");
  unpackCommand->add_option("FILE", unpackInput, "payload file, or a Windows installer")->required();
  unpackCommand->add_option("-o,--output", unpackOutput, "image file to write")->required();

  std::string listInput;
  // Independent of the code page used for packing: a payload does not tell this command which one
  // was meant, so names packed with another need the option here.
  unsigned listCodePage = tavo::packer::kDefaultCodePage;
  CLI::App* listCommand = app.add_subcommand(
      "list",
      "Show every entry with its size, whether it passes its checks, and its name in UTF-8\n"
      "(exit 1 if any fails, or when two names are one for Windows, which ignores case).");
  listCommand->add_option("FILE", listInput, "payload file, or a Windows installer")->required();
  listCommand->add_option("--codepage", listCodePage, kCodePageHelp)->check(kCodePage)->capture_default_str();

  tavopack::ExtractArgs extract;
  CLI::App* extractCommand = app.add_subcommand(
      "extract",
      "Check and write every file below DIR as the installer does, with names in UTF-8; stops\n"
      "at the first damaged entry, or one whose name Windows would take for an earlier one's\n"
      "(exit 1), keeping the files written before it.");
  extractCommand->add_option("FILE", extract.payload, "payload file, or a Windows installer")->required();
  extractCommand->add_option("-C,--directory", extract.folder, "target folder (created if missing)")
      ->required();
  // Has to precede the next line, where the default is copied into the help.
  extract.codePage = tavo::packer::kDefaultCodePage;
  extractCommand->add_option("--codepage", extract.codePage, kCodePageHelp)->check(kCodePage)->capture_default_str();
  extractCommand->add_flag("-q,--quiet", extract.quiet, "no progress bar and no summary");

  // The scramble and unscramble commands share configInput and configOutput, which works because
  // only one of them can be named in a run.
  std::string configFile, configInput, configOutput;
  CLI::App* configCommand =
      app.add_subcommand("config", "Check, scramble or unscramble a Setup.cfg configuration file.");
  // A bare "config" is refused, so the dispatch needs to test only the three inner commands.
  configCommand->require_subcommand(1);
  CLI::App* configCheck = configCommand->add_subcommand(
      "check", "Parse FILE as the installer does and print the record, or the exact failure text (exit 1).");
  configCheck->add_option("FILE", configFile, "configuration file, plain or scrambled")->required();
  CLI::App* configScramble = configCommand->add_subcommand(
      "scramble", "Write the scrambled form of IN, which the installer reads as the same tokens.");
  configScramble->add_option("IN", configInput, "plain configuration file")->required();
  configScramble->add_option("-o,--output", configOutput, "scrambled file to write")->required();
  CLI::App* configUnscramble = configCommand->add_subcommand(
      "unscramble", "Write the plain text of a scrambled IN (a plain IN is copied unchanged).");
  configUnscramble->add_option("IN", configInput, "scrambled configuration file")->required();
  configUnscramble->add_option("-o,--output", configOutput, "plain file to write")->required();

  try {
    // Fills the bound variables and runs the checks attached to the options. Help and version
    // requests also leave it as a ParseError, with exit code 0.
    app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
  } catch (const CLI::ParseError& error) {
    // Help and version requests end well; every usage error is one status.
    if (error.get_exit_code() == 0) return app.exit(error);
    // CLI11 has a different exit code for each kind of error; all of them become 1 here, the
    // status a failed command gives too.
    std::fprintf(stderr, "tavopack: %s\nRun with --help for more information.\n", error.what());
    return 1;
  }

  try {
    // A subcommand converts to true when it was named on the command line.
    if (*packCommand) return tavopack::RunPack(pack);
    // StubFolder looks for the stubs relative to this path when --stub-dir is not given. The test
    // for an empty list keeps element 0 from being read when there are no arguments.
    if (*installerCommand)
      return tavopack::RunInstaller(installer, platform::ProgramPath(utf8Argv.empty() ? "" : utf8Argv[0]));
    if (*unpackCommand) return tavopack::RunUnpack(unpackInput, unpackOutput);
    if (*listCommand) return tavopack::RunList(listInput, listCodePage);
    if (*extractCommand) return tavopack::RunExtract(extract);
    if (*configCheck) return tavopack::RunConfigCheck(configFile);
    if (*configScramble) return tavopack::RunConfigScramble(configInput, configOutput);
    if (*configUnscramble) return tavopack::RunConfigUnscramble(configInput, configOutput);
  } catch (const tavopack::ToolError& error) {
    std::fprintf(stderr, "tavopack: %s\n", error.what());
    return 1;
  } catch (const std::filesystem::filesystem_error& error) {
    // The commands give their own messages; this is the last net, so that
    // no path the system refuses ends the program without one.
    std::fprintf(stderr, "tavopack: %s\n", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    // A fixed text, so no string has to be built while memory is short.
    std::fprintf(stderr, "tavopack: out of memory\n");
    return 1;
  }
  // Reached only if a command was declared above without a line in the dispatch, so a new one
  // needs both.
  return 1;
}
