// Registry, INI files, system version and version resources from in-memory
// state that the tests fill (host_probe.h).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/host/host_probe.h"

namespace platform {

// An open key is its full path below HKEY_LOCAL_MACHINE, in lower case.
struct RegistryKeyObject {
  std::string path;
};

namespace {

// The version block: magic, total size, FixedFileInfo, string count, then
// per string its query path (without the leading backslash) and its value,
// each 0-terminated. Every field is a native 32-bit word.
constexpr char kBlockMagic[4] = {'T', 'V', 'V', 'I'};
constexpr std::uint32_t kSizeOffset = 4;
constexpr std::uint32_t kFixedOffset = 8;
constexpr std::uint32_t kCountOffset = kFixedOffset + sizeof(FixedFileInfo);
constexpr std::uint32_t kStringsOffset = kCountOffset + 4;

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::string HostPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct ProbeState {
  std::mutex mutex;
  // key path (lower case) -> value name (lower case) -> bytes
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> registry;
  std::set<RegistryKeyObject*> openKeys;
  std::string windowsFolder;
  std::uint8_t majorVersion = 6;
  std::map<std::string, std::vector<std::uint8_t>> versionBlocks;  // by host path
};

ProbeState& State() {
  static ProbeState state;
  return state;
}

RegistryKeyObject& LocalMachine() {
  static RegistryKeyObject root;
  return root;
}

// Key paths are kept without leading, trailing or doubled backslashes.
std::string NormalKeyPath(std::string_view path) {
  std::string result;
  bool pendingSeparator = false;
  for (char c : path) {
    if (c == '\\') {
      pendingSeparator = !result.empty();
      continue;
    }
    if (pendingSeparator) result += '\\';
    pendingSeparator = false;
    result += c;
  }
  return Lower(result);
}

// Caller holds the lock.
bool KeyExists(const ProbeState& state, const std::string& path) {
  if (path.empty()) return true;
  const auto it = state.registry.lower_bound(path);
  if (it == state.registry.end()) return false;
  return it->first == path ||
         (it->first.size() > path.size() && it->first.compare(0, path.size(), path) == 0 &&
          it->first[path.size()] == '\\');
}

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void Store32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, 4); }

std::uint32_t CopyText(std::string_view text, char* out, std::uint32_t size) {
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return count;
}

// The value of key in section of the INI text at path, first match wins.
std::optional<std::string> ReadIniValue(const std::string& path, std::string_view section,
                                        std::string_view key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const auto close = text.find(']');
      inSection = close != std::string_view::npos &&
                  EqualNoCase(Trim(text.substr(1, close - 1)), Trim(section));
      continue;
    }
    if (!inSection) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (!EqualNoCase(Trim(text.substr(0, equals)), Trim(key))) continue;
    std::string_view value = Trim(text.substr(equals + 1));
    // A value in matching quotes loses them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> BuildVersionBlock(
    std::uint32_t fileVersionMS, std::uint32_t fileVersionLS,
    const std::vector<std::pair<std::string, std::string>>& strings) {
  std::vector<std::uint8_t> block(kStringsOffset, 0);
  std::memcpy(block.data(), kBlockMagic, 4);
  FixedFileInfo info{};
  info.signature = kFixedFileInfoSignature;
  info.strucVersion = 0x00010000;
  info.fileVersionMS = fileVersionMS;
  info.fileVersionLS = fileVersionLS;
  info.productVersionMS = fileVersionMS;
  info.productVersionLS = fileVersionLS;
  info.fileFlagsMask = 0x3F;
  info.fileOS = 0x00040004;  // 32-bit Windows on NT
  info.fileType = 1;         // application
  std::memcpy(block.data() + kFixedOffset, &info, sizeof info);
  Store32(block.data() + kCountOffset, static_cast<std::uint32_t>(strings.size()));
  for (const auto& [query, value] : strings) {
    block.insert(block.end(), query.begin(), query.end());
    block.push_back(0);
    block.insert(block.end(), value.begin(), value.end());
    block.push_back(0);
  }
  Store32(block.data() + kSizeOffset, static_cast<std::uint32_t>(block.size()));
  return block;
}

// The text starting at offset and its terminating 0 within end; npos when
// the 0 is missing.
std::size_t TextEnd(const std::uint8_t* block, std::size_t offset, std::size_t end) {
  for (std::size_t i = offset; i < end; ++i) {
    if (block[i] == 0) return i;
  }
  return std::string::npos;
}

}  // namespace

namespace host {

void ResetProbeServices() {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry.clear();
  state.windowsFolder.clear();
  state.majorVersion = 6;
  state.versionBlocks.clear();
}

void SetRegistryValue(std::string_view subkey, std::string_view valueName,
                      std::vector<std::uint8_t> bytes) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry[NormalKeyPath(subkey)][Lower(valueName)] = std::move(bytes);
}

void SetRegistryString(std::string_view subkey, std::string_view valueName,
                       std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  SetRegistryValue(subkey, valueName, std::move(bytes));
}

void CreateRegistryKey(std::string_view subkey) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry[NormalKeyPath(subkey)];
}

void ClearRegistry() {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry.clear();
}

std::size_t OpenRegistryKeyCount() {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  return state.openKeys.size();
}

void SetWindowsFolder(std::string path) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.windowsFolder = HostPath(path);
}

void SetSystemMajorVersion(std::uint8_t major) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.majorVersion = major;
}

void AttachVersionInfo(std::string_view path, std::uint32_t fileVersionMS,
                       std::uint32_t fileVersionLS, std::optional<std::string> productName,
                       std::vector<VersionString> otherStrings) {
  std::vector<std::pair<std::string, std::string>> strings;
  if (productName) strings.emplace_back("StringFileInfo\\040904B0\\ProductName", *productName);
  for (auto& extra : otherStrings) {
    strings.emplace_back("StringFileInfo\\" + extra.language + "\\" + extra.name,
                         std::move(extra.value));
  }
  std::vector<std::uint8_t> block = BuildVersionBlock(fileVersionMS, fileVersionLS, strings);
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.versionBlocks[HostPath(path)] = std::move(block);
}

void ClearVersionInfo() {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.versionBlocks.clear();
}

}  // namespace host

RegistryKey LocalMachineKey() { return &LocalMachine(); }

long RegOpenKeyExA(RegistryKey root, const char* subkey, std::uint32_t /*options*/,
                   std::uint32_t /*access*/, RegistryKey* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  *out = nullptr;
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  if (root == nullptr || (root != &LocalMachine() && state.openKeys.count(root) == 0))
    return kErrorInvalidHandle;
  const std::string path =
      NormalKeyPath(root->path + "\\" + (subkey != nullptr ? std::string(subkey) : std::string()));
  if (!KeyExists(state, path)) return kErrorFileNotFound;
  auto* key = new RegistryKeyObject{path};
  state.openKeys.insert(key);
  *out = key;
  return kErrorSuccess;
}

long RegQueryValueExA(RegistryKey key, const char* valueName, std::uint32_t* reserved,
                      std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  if (reserved != nullptr) return kErrorInvalidParameter;
  if (data != nullptr && dataSize == nullptr) return kErrorInvalidParameter;
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  if (key == nullptr || (key != &LocalMachine() && state.openKeys.count(key) == 0))
    return kErrorInvalidHandle;
  const auto keyIt = state.registry.find(key->path);
  if (keyIt == state.registry.end()) return kErrorFileNotFound;
  const auto valueIt = keyIt->second.find(Lower(valueName != nullptr ? valueName : ""));
  if (valueIt == keyIt->second.end()) return kErrorFileNotFound;
  const std::vector<std::uint8_t>& bytes = valueIt->second;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (type != nullptr) *type = kRegSz;
  if (data != nullptr && *dataSize < size) {
    *dataSize = size;
    return kErrorMoreData;
  }
  if (data != nullptr) std::copy(bytes.begin(), bytes.end(), data);
  if (dataSize != nullptr) *dataSize = size;
  return kErrorSuccess;
}

long RegCloseKey(RegistryKey key) {
  if (key == &LocalMachine()) return kErrorSuccess;  // closing a root changes nothing
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  if (key == nullptr || state.openKeys.erase(key) == 0) return kErrorInvalidHandle;
  delete key;
  return kErrorSuccess;
}

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  // Listing every section or key (a null section or key) is not provided.
  if (section == nullptr || key == nullptr || fileName == nullptr) return 0;

  std::string path;
  const std::string_view name(fileName);
  if (name.find_first_of("\\/") == std::string_view::npos) {
    std::string folder;
    {
      std::lock_guard lock(State().mutex);
      folder = State().windowsFolder;
    }
    if (folder.empty()) return CopyText(Trim(defaultValue ? defaultValue : ""), out, size);
    path = folder + "/" + std::string(name);
  } else {
    path = HostPath(name);
  }
  if (const auto value = ReadIniValue(path, section, key)) return CopyText(*value, out, size);
  // The default loses trailing blanks, as the system does.
  std::string_view fallback(defaultValue ? defaultValue : "");
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
    fallback.remove_suffix(1);
  return CopyText(fallback, out, size);
}

std::uint32_t GetVersion() {
  std::lock_guard lock(State().mutex);
  return State().majorVersion;
}

std::uint32_t GetFileVersionInfoSizeA(const char* path, std::uint32_t* handle) {
  if (handle != nullptr) *handle = 0;
  if (path == nullptr) return 0;
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  const auto it = state.versionBlocks.find(HostPath(path));
  return it == state.versionBlocks.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}

bool GetFileVersionInfoA(const char* path, std::uint32_t /*handle*/, std::uint32_t length,
                         void* data) {
  if (path == nullptr || data == nullptr) return false;
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  const auto it = state.versionBlocks.find(HostPath(path));
  if (it == state.versionBlocks.end() || length < kStringsOffset) return false;
  // A short buffer gets the information truncated; its size word then says
  // so, which keeps later queries inside the copied bytes.
  const auto count = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(it->second.size()));
  auto* bytes = static_cast<std::uint8_t*>(data);
  std::memcpy(bytes, it->second.data(), count);
  Store32(bytes + kSizeOffset, count);
  return true;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer,
                    std::uint32_t* length) {
  if (buffer != nullptr) *buffer = nullptr;
  if (length != nullptr) *length = 0;
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr)
    return false;
  auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(block));
  if (std::memcmp(bytes, kBlockMagic, 4) != 0) return false;
  const std::size_t end = Load32(bytes + kSizeOffset);
  if (end < kStringsOffset) return false;

  const std::string_view query(subBlock);
  if (query == "\\") {
    *buffer = bytes + kFixedOffset;
    *length = sizeof(FixedFileInfo);
    return true;
  }
  if (query.size() < 2 || query.front() != '\\') return false;
  const std::string_view wanted = query.substr(1);
  const std::uint32_t count = Load32(bytes + kCountOffset);
  std::size_t offset = kStringsOffset;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t nameEnd = TextEnd(bytes, offset, end);
    if (nameEnd == std::string::npos) return false;
    const std::size_t valueEnd = TextEnd(bytes, nameEnd + 1, end);
    if (valueEnd == std::string::npos) return false;
    const std::string_view name(reinterpret_cast<const char*>(bytes + offset), nameEnd - offset);
    if (EqualNoCase(name, wanted)) {
      *buffer = bytes + nameEnd + 1;
      *length = static_cast<std::uint32_t>(valueEnd - nameEnd);  // characters with the 0
      return true;
    }
    offset = valueEnd + 1;
  }
  return false;
}

}  // namespace platform
