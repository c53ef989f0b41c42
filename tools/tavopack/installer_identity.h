// The product's identity for tavopack: the installer's options turned into
// what the packer applies, Setup.exe found in the product folder, and the
// identity an installer carries shown for `list`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "packer/product_identity.h"

namespace tavopack {

// The identity options, checked: throws ToolError naming an option that is
// wrong (an icon file that is none, a version that is no A.B.C.D).
tavo::packer::IdentityOptions IdentityOptionsOf(const InstallerArgs& args);

// The stub with the product's identity in its resources, what the options
// leave out taken from the product's Setup.exe. Throws ToolError for a name
// the texts cannot hold; prints warnings about Setup.exe, which never fail
// the build.
std::vector<std::uint8_t> StubWithIdentity(const InstallerArgs& args,
                                           const tavo::packer::IdentityOptions& options,
                                           std::span<const std::uint8_t> stub,
                                           const std::string& stubPath);

// True when some identity option was given.
bool HasIdentityOptions(const InstallerArgs& args);

// Prints the identity the file carries when it is a Windows program.
void PrintIdentityOf(const std::string& path);

}  // namespace tavopack
