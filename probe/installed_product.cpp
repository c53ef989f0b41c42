#include "probe/installed_product.h"

#include <cstring>
#include <string_view>

#include "platform/probe_services.h"

namespace tavo {
namespace {

constexpr std::uint32_t kRegistryValueBuffer = 256;
constexpr std::uint8_t kFirstRegistryMajorVersion = 4;

// folder + name into out. False when the result would not fit with its
// terminating 0: a cut path could name a different file.
bool JoinPath(char (&out)[kMaxPath], std::string_view folder, std::string_view name) {
  if (folder.size() + name.size() >= kMaxPath) return false;
  std::memcpy(out, folder.data(), folder.size());
  std::memcpy(out + folder.size(), name.data(), name.size());
  out[folder.size() + name.size()] = '\0';
  return true;
}

// Length of the text at text, looking at no more than limit bytes.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

// a.b.c.d with each 16-bit part cut to its low byte.
PackedVersion FoldFileVersion(std::uint32_t ms, std::uint32_t ls) {
  return ((ms >> 16) & 0xFF) << 24 | (ms & 0xFF) << 16 | ((ls >> 16) & 0xFF) << 8 | (ls & 0xFF);
}

}  // namespace

bool ReadRegistryString(const char* subkey, const char* valueName, char* dest,
                        std::uint32_t destSize) {
  if (destSize == 0 || dest == nullptr) return false;
  dest[0] = '\0';

  std::uint8_t buffer[kRegistryValueBuffer];
  std::uint32_t received = 0;
  if (!platform::ReadMachineRegistryValue(subkey, valueName, buffer, sizeof buffer, received))
    return false;

  // The text ends at its first 0 or, when the data has none, at the last
  // byte received; either way it is cut to what dest can hold with its 0.
  std::size_t length = 0;
  const std::size_t available = received < sizeof buffer ? received : sizeof buffer;
  while (length < available && buffer[length] != 0) ++length;
  if (length > destSize - 1) length = destSize - 1;
  std::memcpy(dest, buffer, length);
  dest[length] = '\0';
  return true;
}

bool FindInstalledProduct(InstalledProduct& product) {
  char* folder = product.programFolder;
  constexpr auto folderSize = static_cast<std::uint32_t>(sizeof product.programFolder);

  if (platform::SystemMajorVersion() < kFirstRegistryMajorVersion) {
    // Older systems keep the folder itself in the INI file.
    return platform::ReadIniText(iniFileName.data(), "Info", "Path", folder, folderSize) > 0;
  }

  if (!ReadRegistryString(appPathsKey.data(), "", folder, folderSize) &&
      !ReadRegistryString(appPathsKeyNt.data(), "", folder, folderSize)) {
    return false;
  }
  // The value names the program file; keep its folder.
  if (char* lastSeparator = std::strrchr(folder, '\\')) *lastSeparator = '\0';
  return true;
}

bool CheckInstalledVersion(const InstalledProduct& product, const SetupConfig& config) {
  // A folder without its 0 within the buffer is not a path.
  const std::size_t folderLength = BoundedLength(product.programFolder, kMaxPath);
  if (folderLength == kMaxPath) return false;
  const std::string_view folder(product.programFolder, folderLength);
  const std::string_view separator = !folder.empty() && folder.back() == '\\' ? "" : "\\";

  char prefix[kMaxPath + 1];  // room for a full folder and its backslash
  std::memcpy(prefix, folder.data(), folder.size());
  std::memcpy(prefix + folder.size(), separator.data(), separator.size());
  const std::string_view folderPrefix(prefix, folder.size() + separator.size());

  char programPath[kMaxPath];
  if (!JoinPath(programPath, folderPrefix, kProgramFileName)) return false;

  platform::FileVersion info;
  if (!platform::ReadFileVersion(programPath, info)) return false;
  const PackedVersion version = FoldFileVersion(info.fileVersionMS, info.fileVersionLS);
  if (version < config.versionLo || version > config.versionHi) return false;

  if (config.productName &&
      (!info.hasProductName || info.productName != *config.productName)) {
    return false;
  }

  if (config.checkLanguage != 0) {
    char languagePath[kMaxPath];
    if (!JoinPath(languagePath, folderPrefix, kLanguageFileName)) return false;
    if (!platform::HasVersionInfo(languagePath)) return false;
  }
  return true;
}

}  // namespace tavo
