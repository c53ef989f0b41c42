// What the installed-product probe asks of the system: a registry value of
// the machine, a text from an INI file, the system's major version and the
// version information of a file. The Windows build reads each from the
// system; the host build serves them from facts that tests set up
// (platform/host/host_probe.h). Texts are UTF-8 both ways, as everywhere in
// the stub (platform/platform.h), except the product name noted below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

// Registry. Reads the value valueName ("" for the key's default value) of
// subkey under HKEY_LOCAL_MACHINE, opened for reading, into data (room
// bytes) and sets size to the count of bytes received. A text comes in
// UTF-8 as stored, with or without a terminating 0; other data comes as
// stored. False when the key or the value is missing or cannot be read, or
// the value takes more than room bytes.
bool ReadMachineRegistryValue(const char* subkey, const char* valueName, std::uint8_t* data,
                              std::uint32_t room, std::uint32_t& size);

// INI files. Copies the value of key in section (empty when there is none)
// into out, cut to at most size - 1 bytes at a character's start and always
// 0-terminated, and returns the count of bytes copied; 0 when size is 0. A
// file name without a folder is looked for in the Windows folder.
std::uint32_t ReadIniText(const char* fileName, const char* section, const char* key, char* out,
                          std::uint32_t size);

// The system's major version number.
std::uint8_t SystemMajorVersion();

// Version information.
struct FileVersion {
  std::uint32_t fileVersionMS = 0;  // major << 16 | minor
  std::uint32_t fileVersionLS = 0;  // build << 16 | revision
  // The ProductName of the US English string table, whole: an ANSI text of
  // the system's code page (it is compared, never used as a path). It points
  // into storage, which holds the file's version information.
  bool hasProductName = false;
  std::string_view productName;
  std::unique_ptr<char[]> storage;
};

// The file's version and product name; false (out unchanged) when the file
// has no version information or its fixed part is missing or short.
bool ReadFileVersion(const char* path, FileVersion& out);
// True when the file has version information at all.
bool HasVersionInfo(const char* path);

// Sets out's product name to the text at text (which out.storage holds),
// ending at its first 0 or after limit bytes, whichever comes first. Both
// builds take their names through it, so that they bound them alike.
inline void KeepProductName(FileVersion& out, const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  out.productName = std::string_view(text, length);
  out.hasProductName = true;
}

}  // namespace platform
