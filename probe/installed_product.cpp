#include "probe/installed_product.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace tavo {
namespace {

constexpr std::uint32_t kRegistryValueBuffer = 256;
constexpr std::uint8_t kFirstRegistryMajorVersion = 4;
constexpr char kProductNameQuery[] = "\\StringFileInfo\\040904B0\\ProductName";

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

bool ReadRegistryString(platform::RegistryKey root, const char* subkey, const char* valueName,
                        char* dest, std::uint32_t destSize) {
  if (destSize == 0 || dest == nullptr) return false;
  dest[0] = '\0';

  platform::RegistryKey key = nullptr;
  if (platform::RegOpenKeyExA(root, subkey, 0, platform::kKeyRead, &key) != platform::kErrorSuccess)
    return false;
  std::uint8_t buffer[kRegistryValueBuffer];
  std::uint32_t received = sizeof buffer;
  const long status = platform::RegQueryValueExA(key, valueName, nullptr, nullptr, buffer, &received);
  platform::RegCloseKey(key);
  if (status != platform::kErrorSuccess) return false;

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

  if ((platform::GetVersion() & 0xFF) < kFirstRegistryMajorVersion) {
    // Older systems keep the folder itself in the INI file.
    return platform::GetPrivateProfileStringA("Info", "Path", "", folder, folderSize,
                                              iniFileName.data()) > 0;
  }

  if (!ReadRegistryString(platform::LocalMachineKey(), appPathsKey.data(), "", folder,
                          folderSize) &&
      !ReadRegistryString(platform::LocalMachineKey(), appPathsKeyNt.data(), "", folder,
                          folderSize)) {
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

  std::uint32_t handle = 0;
  const std::uint32_t size = platform::GetFileVersionInfoSizeA(programPath, &handle);
  if (size == 0) return false;
  const std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size]);
  if (!block) return false;

  void* data = nullptr;
  std::uint32_t length = 0;
  if (!platform::GetFileVersionInfoA(programPath, handle, size, block.get()) ||
      !platform::VerQueryValueA(block.get(), "\\", &data, &length) || data == nullptr ||
      length < sizeof(platform::FixedFileInfo)) {
    return false;
  }
  platform::FixedFileInfo info;
  std::memcpy(&info, data, sizeof info);
  const PackedVersion version = FoldFileVersion(info.fileVersionMS, info.fileVersionLS);
  if (version < config.versionLo || version > config.versionHi) return false;

  if (config.productName) {
    if (!platform::VerQueryValueA(block.get(), kProductNameQuery, &data, &length) ||
        data == nullptr) {
      return false;
    }
    // length counts characters with the terminating 0; never read past it.
    const auto* text = static_cast<const char*>(data);
    if (std::string_view(text, BoundedLength(text, length)) != *config.productName) return false;
  }

  if (config.checkLanguage != 0) {
    char languagePath[kMaxPath];
    if (!JoinPath(languagePath, folderPrefix, kLanguageFileName)) return false;
    if (platform::GetFileVersionInfoSizeA(languagePath, &handle) == 0) return false;
  }
  return true;
}

}  // namespace tavo
