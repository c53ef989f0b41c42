// The tool's builds for other systems than Linux: the host target's stub kit
// is a Linux program, linked with a Linux compiler, so it is not offered.
#include "host_installer.h"

#include "tool_support.h"

namespace tavopack {

std::string HostInstallerUnavailable() {
  return "--target host is not available in this build of tavopack: the host installer is a "
         "Linux test vehicle, linked with a Linux compiler; use --target win32 or win64";
}

void LinkHostInstaller(const InstallerArgs&, const std::filesystem::path&, const BuiltPayload&) {
  throw ToolError(HostInstallerUnavailable());
}

}  // namespace tavopack
