// Host stand-ins for the registry, the INI files of the Windows folder, the
// system version and version resources, for the tools and the tests. All
// of it is process-wide and guarded by one lock.
#pragma once

#include <cstddef>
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

// Registry under HKEY_LOCAL_MACHINE. Key paths use backslashes and match
// without regard to case, as do value names; "" is the default value. Setting
// a value creates its key and every key above it.
void SetRegistryValue(std::string_view subkey, std::string_view valueName,
                      std::vector<std::uint8_t> bytes);
// The text followed by its terminating 0.
void SetRegistryString(std::string_view subkey, std::string_view valueName, std::string_view text);
// A key without values.
void CreateRegistryKey(std::string_view subkey);
void ClearRegistry();
// Handles opened with RegOpenKeyExA and not yet closed.
std::size_t OpenRegistryKeyCount();

// The folder (a host path) in which INI files named without a folder are
// looked for; empty means none.
void SetWindowsFolder(std::string path);

void SetSystemMajorVersion(std::uint8_t major);

// One more string of a file's version information, e.g. another language's
// table or another name in the US English one.
struct VersionString {
  std::string language;  // e.g. "040704B0"
  std::string name;      // e.g. "ProductName"
  std::string value;
};

// Gives the file at path (backslashes or slashes; it need not exist) version
// information: the file version, a ProductName in the "040904B0" table when
// productName is given, and the other strings.
void AttachVersionInfo(std::string_view path, std::uint32_t fileVersionMS,
                       std::uint32_t fileVersionLS, std::optional<std::string> productName,
                       std::vector<VersionString> otherStrings = {});
void ClearVersionInfo();

}  // namespace platform::host
