// The facts the host build's probe services answer from, for the tools and
// the tests: registry values, the folder that stands for the Windows one,
// the system's major version and files' version information. All of it is
// process-wide and guarded by one lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/probe_services.h"

namespace platform::host {

// Back to the start: empty registry, no Windows folder, major version 6,
// no version information.
void ResetProbeServices();

// Registry values under HKEY_LOCAL_MACHINE. Key paths use backslashes and
// match without regard to case, as do value names; "" is the default value.
void SetRegistryValue(std::string_view subkey, std::string_view valueName,
                      std::vector<std::uint8_t> bytes);
// The text followed by its terminating 0.
void SetRegistryString(std::string_view subkey, std::string_view valueName, std::string_view text);
// A key without values: reading any value of it fails, as for a missing key.
void CreateRegistryKey(std::string_view subkey);

// The folder (a host path) in which INI files named without a folder are
// looked for; empty means none.
void SetWindowsFolder(std::string path);

void SetSystemMajorVersion(std::uint8_t major);

// Gives the file at path (backslashes or slashes; it need not exist) version
// information: the file version and, when productName is given, a
// ProductName in the US English string table.
void AttachVersionInfo(std::string_view path, std::uint32_t fileVersionMS,
                       std::uint32_t fileVersionLS, std::optional<std::string> productName);

}  // namespace platform::host
