// The probe services from the facts that the tests set (host_probe.h), and
// INI files from a host folder.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/host/host_probe.h"

namespace platform {
namespace {

// Folds only the ASCII letters A to Z, whatever the locale; other bytes stay as they are, so names
// that differ in the case of an accented letter remain different keys.
std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Paths are stored and looked up through this, so "a\b" and "a/b" reach the same entry. Case is
// kept, unlike in registry names.
std::string HostPath(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct VersionFacts {
  std::uint32_t fileVersionMS;
  std::uint32_t fileVersionLS;
  std::optional<std::string> productName;
};

// The mutex guards every other member. It is not recursive, so code that holds it must not call a
// function that locks it again.
struct ProbeState {
  std::mutex mutex;
  // key path -> value name -> bytes, both in lower case
  std::map<std::string, std::map<std::string, std::vector<std::uint8_t>>> registry;
  std::string windowsFolder;
  std::uint8_t majorVersion = 6;
  std::map<std::string, VersionFacts> versions;  // by host path
};

// Built on first use and handed out unlocked; each caller takes the mutex itself.
ProbeState& State() {
  static ProbeState state;
  return state;
}

// The text into out, cut at a character's start to fit with its 0.
std::uint32_t CopyText(std::string_view text, char* out, std::uint32_t size) {
  std::size_t count = text.size();
  // size must be at least 1, or size - 1 wraps round; ReadIniText returns early for 0.
  if (count > size - 1) {
    // text[count] is the first byte left out. While it is a UTF-8 continuation byte, the cut moves
    // back: for the bytes 61 C3 A9 and size 3, count goes from 2 to 1, and only "a" is copied.
    count = size - 1;
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  }
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<std::uint32_t>(count);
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
      // "[Setup]" has its bracket at 6, so five characters from 1 on give the name. A header
      // without a closing bracket ends the current section, and a section that appears twice is
      // searched both times.
      inSection = close != std::string_view::npos &&
                  Lower(Trim(text.substr(1, close - 1))) == Lower(Trim(section));
      continue;
    }
    if (!inSection) continue;
    // Only the first equals sign splits the line: "a=b=c" gives key "a" and value "b=c".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (Lower(Trim(text.substr(0, equals))) != Lower(Trim(key))) continue;
    std::string_view value = Trim(text.substr(equals + 1));
    // A value in matching quotes loses them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      // One pair goes, and blanks inside it stay, since trimming came before.
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

namespace host {

void ResetProbeServices() {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry.clear();
  state.windowsFolder.clear();
  // Must match the member's initial value in ProbeState.
  state.majorVersion = 6;
  state.versions.clear();
}

void SetRegistryValue(std::string_view subkey, std::string_view valueName,
                      std::vector<std::uint8_t> bytes) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.registry[Lower(subkey)][Lower(valueName)] = std::move(bytes);
}

void SetRegistryString(std::string_view subkey, std::string_view valueName,
                       std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  // Called without the lock, which SetRegistryValue takes itself.
  SetRegistryValue(subkey, valueName, std::move(bytes));
}

void CreateRegistryKey(std::string_view subkey) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  // The lookup alone inserts an empty key; a key that exists keeps its values.
  state.registry[Lower(subkey)];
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
                       std::uint32_t fileVersionLS, std::optional<std::string> productName) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  state.versions[HostPath(path)] = {fileVersionMS, fileVersionLS, std::move(productName)};
}

}  // namespace host

bool ReadMachineRegistryValue(const char* subkey, const char* valueName, std::uint8_t* data,
                              std::uint32_t room, std::uint32_t& size) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  const auto key = state.registry.find(Lower(subkey));
  if (key == state.registry.end()) return false;
  const auto value = key->second.find(Lower(valueName));
  // A value larger than room fails as a missing one does, leaving data and size untouched.
  if (value == key->second.end() || value->second.size() > room) return false;
  std::copy(value->second.begin(), value->second.end(), data);
  size = static_cast<std::uint32_t>(value->second.size());
  return true;
}

std::uint32_t ReadIniText(const char* fileName, const char* section, const char* key, char* out,
                          std::uint32_t size) {
  if (size == 0) return 0;
  // Every later return of 0 thus leaves an empty string in out.
  out[0] = '\0';
  std::string path;
  const std::string_view name(fileName);
  // The lock covers only building the path; the file is read after it is released.
  if (name.find_first_of("\\/") == std::string_view::npos) {
    std::lock_guard lock(State().mutex);
    if (State().windowsFolder.empty()) return 0;
    path = State().windowsFolder + "/" + std::string(name);
  } else {
    path = HostPath(name);
  }
  const auto value = ReadIniValue(path, section, key);
  // A missing key and an empty value both give 0.
  return value ? CopyText(*value, out, size) : 0;
}

std::uint8_t SystemMajorVersion() {
  std::lock_guard lock(State().mutex);
  return State().majorVersion;
}

bool ReadFileVersion(const char* path, FileVersion& out) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  const auto it = state.versions.find(HostPath(path));
  if (it == state.versions.end()) return false;
  const VersionFacts& facts = it->second;
  // Clears what an earlier call left, so a file without a product name does not keep the old one.
  out = FileVersion{};
  out.fileVersionMS = facts.fileVersionMS;
  out.fileVersionLS = facts.fileVersionLS;
  if (facts.productName) {
    // A copy of its own, as the Windows build holds the file's block.
    const std::size_t size = facts.productName->size();
    out.storage.reset(new char[size + 1]);
    std::memcpy(out.storage.get(), facts.productName->data(), size);
    out.storage[size] = '\0';
    // The pointer leads into out's own storage, not the map, whose entry may be replaced once the
    // lock is gone.
    KeepProductName(out, out.storage.get(), size);
  }
  return true;
}

// True also for an entry attached without a product name.
bool HasVersionInfo(const char* path) {
  ProbeState& state = State();
  std::lock_guard lock(state.mutex);
  return state.versions.count(HostPath(path)) != 0;
}

}  // namespace platform
