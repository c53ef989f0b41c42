// The host installer, a test vehicle for Linux: the host's stub kit linked
// with an object of the payload record by the host's compiler. Only the
// tool's Linux build links one; its Windows build refuses the target.
#pragma once

#include <filesystem>
#include <string>

#include "commands.h"

namespace tavopack {

// Empty when this build of the tool links host installers; why not otherwise.
std::string HostInstallerUnavailable();

// Links args.pack.output from the stub kit in the folder kit; throws
// ToolError when the kit is missing or the compiler fails.
void LinkHostInstaller(const InstallerArgs& args, const std::filesystem::path& kit,
                       const BuiltPayload& built);

}  // namespace tavopack
