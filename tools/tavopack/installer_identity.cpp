/*
 * Turns the installer's options into an identity the packer can apply, puts it into the stub, and
 * prints the identity a finished program carries. IdentityOptionsOf comes first and needs no
 * product folder, so a wrong option is told before any packing; its result then goes to
 * StubWithIdentity, which reads Setup.exe to go with it. On the building side a PackError becomes
 * a ToolError that names the option or file concerned, while printing turns it into a line of
 * output. The functions share no state.
 */
#include "installer_identity.h"

#include <cstdio>
#include <filesystem>

#include "packer/image_builder.h"
#include "packer/pe_section.h"
#include "packer/product_identity.h"
#include "packer/utf8_paths.h"
#include "platform/tool_services.h"
#include "tool_support.h"

namespace tavopack {
namespace {

namespace fs = std::filesystem;
using tavo::packer::PackError;

// The product's Setup.exe, the program the installer starts: a file of that
// name in the folder's top level, in any case, as Windows finds it.
std::vector<std::uint8_t> ReadSetupProgram(const std::string& folder) {
  std::error_code error;
  // Not recursive: a setup.exe in a subfolder is not considered. A folder that cannot be read ends
  // the loop like one without the file.
  for (fs::directory_iterator it(tavo::packer::PathFromUtf8(folder), error), end; !error && it != end;
       it.increment(error)) {
    std::string name = tavo::packer::Utf8Path(it->path().filename());
    // Folds ASCII letters only, independent of the locale, so "SETUP.EXE" matches and the bytes of
    // other UTF-8 characters stay as they are.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "setup.exe" && it->is_regular_file(error))
      return ReadFileBytes(tavo::packer::Utf8Path(it->path()));
  }
  // A missing Setup.exe is no error here; the packer is then given no bytes for it.
  return {};
}

}  // namespace

tavo::packer::IdentityOptions IdentityOptionsOf(const InstallerArgs& args) {
  tavo::packer::IdentityOptions options;
  if (!args.icon.empty()) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(args.icon);
    // Only the parsing is inside the try, so a failure to read the file keeps its own message.
    try {
      options.icon = tavo::packer::ReadIconFile(bytes);
    } catch (const PackError& failure) {
      throw ToolError(args.icon + ": not a usable icon file: " + failure.what());
    }
  }
  if (args.productName) {
    // An absent option leaves the name to Setup.exe, but one given as blanks is refused. Blanks
    // around a real name are kept.
    if (args.productName->find_first_not_of(" \t") == std::string::npos)
      throw ToolError("--product-name: the name is empty");
    options.productName = *args.productName;
  }
  for (const std::string& entry : args.versionInfo) {
    // The first equals sign splits, so "Comments=a=b" gives the key "Comments" and the text "a=b".
    // "CompanyName=" passes with an empty text; "=x" has no key and is refused.
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0)
      throw ToolError("--version-info " + entry + ": expected KEY=TEXT, such as CompanyName=Example Ltd");
    options.versionStrings.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  if (!args.fileVersion.empty()) {
    options.fileVersion = tavo::packer::ParseVersionNumbers(args.fileVersion);
    if (!options.fileVersion)
      throw ToolError("--file-version " + args.fileVersion +
                      ": expected up to four numbers from 0 to 65535 joined by dots, such as 2.1.0.7");
  }
  options.unattended = {args.forwardArguments, args.wait, args.silentSwitches};
  try {
    // Called only for its checks, the result being dropped: a bad silent switch fails now and not
    // after the packing.
    tavo::packer::ChoicesRecord(options.unattended);
  } catch (const PackError& failure) {
    throw ToolError(std::string("--silent-switch: ") + failure.what());
  }
  return options;
}

namespace {

// Gives a list such as "256x256 PNG, 32x32 32-bit".
std::string DescribeIcon(const std::vector<tavo::packer::IconImage>& images) {
  std::string text;
  for (const tavo::packer::IconImage& image : images) {
    if (!text.empty()) text += ", ";
    // Icon files keep each side in one byte, so 256 is stored as 0.
    const unsigned width = image.width == 0 ? 256 : image.width;
    const unsigned height = image.height == 0 ? 256 : image.height;
    text += std::to_string(width) + "x" + std::to_string(height);
    // The size is tested first so that the signature bytes exist before they are read.
    const bool png = image.data.size() >= 4 && image.data[0] == 0x89 && image.data[1] == 'P';
    if (png) text += " PNG";
    else if (image.bitCount != 0) text += " " + std::to_string(image.bitCount) + "-bit";
  }
  return text;
}

}  // namespace

bool HasIdentityOptions(const InstallerArgs& args) {
  // RunInstaller uses this to refuse identity options for the host target, so an option missing
  // from this list would be ignored there without a word.
  return !args.icon.empty() || args.productName || !args.versionInfo.empty() ||
         !args.fileVersion.empty() || args.forwardArguments || args.wait || !args.silentSwitches.empty();
}

std::vector<std::uint8_t> StubWithIdentity(const InstallerArgs& args,
                                           const tavo::packer::IdentityOptions& options,
                                           std::span<const std::uint8_t> stub,
                                           const std::string& stubPath) {
  const std::vector<std::uint8_t> setup = ReadSetupProgram(args.pack.folder);
  tavo::packer::IdentityResult result;
  try {
    result = tavo::packer::ApplyProductIdentity(stub, setup, options);
  } catch (const tavo::packer::ProductNameError& failure) {
    // A name that does not fit is told under its option, other refusals under the stub's path.
    throw ToolError(std::string("--product-name: ") + failure.what());
  } catch (const PackError& failure) {
    throw ToolError(stubPath + ": " + failure.what());
  }
  for (const std::string& warning : result.warnings)
    std::fprintf(stderr, "tavopack: warning: %s\n", warning.c_str());
  // A member of a local is not moved by a plain return, so std::move saves copying the whole stub.
  return std::move(result.stub);
}

void PrintIdentityOf(const std::string& path) {
  platform::ReadOnlyFile input(tavo::packer::PathFromUtf8(path));
  const std::span<const std::uint8_t> file = input.IsOpen() ? input.Map() : std::span<const std::uint8_t>{};
  // A plain payload has no such signature, so its listing ends without an identity part.
  if (!tavo::packer::HasPeSignature(file)) return;
  tavo::packer::ShownIdentity identity;
  try {
    identity = tavo::packer::ReadIdentity(file);
  } catch (const PackError& failure) {
    // Returns normally, so an unreadable identity does not change the exit status of RunList.
    std::printf("identity: unreadable (%s)\n", failure.what());
    return;
  }
  std::printf("identity:\n");
  if (identity.version) {
    std::printf("  file version     %s\n", tavo::packer::VersionText(identity.version->fileVersion).c_str());
    std::printf("  product version  %s\n", tavo::packer::VersionText(identity.version->productVersion).c_str());
    // Sixteen columns and a space match the width of the fixed labels above, which keeps the
    // values in line.
    for (const auto& [key, value] : identity.version->strings)
      std::printf("  %-16s %s\n", key.c_str(), value.c_str());
  } else {
    std::printf("  no version information\n");
  }
  std::printf("  icon             %s\n",
              identity.icon.empty() ? "none" : DescribeIcon(identity.icon).c_str());
  for (const std::string& caption : identity.captions) std::printf("  caption          %s\n", caption.c_str());
  if (!identity.unattended) {
    std::printf("unattended: none (arguments ignored, exit code 0)\n");
    return;
  }
  std::printf("unattended:\n  forward arguments %s\n  wait for Setup    %s\n  silent switches  ",
              identity.unattended->forwardArguments ? "yes" : "no", identity.unattended->wait ? "yes" : "no");
  if (identity.unattended->silentSwitches.empty()) std::printf("none");
  for (std::size_t i = 0; i < identity.unattended->silentSwitches.size(); ++i)
    std::printf("%s%s", i > 0 ? " " : "", identity.unattended->silentSwitches[i].c_str());
  std::printf("\n");
}

}  // namespace tavopack
