// What the installed-product probe asks of the system: a registry value of
// the machine, a text from an INI file, the system's major version and the
// version information of a file. The Windows build reads each from the
// system; the host build serves them from facts that tests set up
// (platform/host/host_probe.h). Texts are UTF-8 both ways, as everywhere in
// the stub (platform/platform.h), except the product name noted below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Version information. Room for a product name with its terminating 0.
inline constexpr std::size_t kProductNameRoom = 256;

struct FileVersion {
  std::uint32_t fileVersionMS = 0;  // major << 16 | minor
  std::uint32_t fileVersionLS = 0;  // build << 16 | revision
  // The ProductName of the US English string table, 0-terminated: an ANSI
  // text of the system's code page (it is compared, never used as a path).
  // A name that does not fit counts as none: cut, it could equal a shorter
  // one.
  bool hasProductName = false;
  char productName[kProductNameRoom] = {};
};

// The file's version and product name; false (out unchanged) when the file
// has no version information or its fixed part is missing or short.
bool ReadFileVersion(const char* path, FileVersion& out);
// True when the file has version information at all.
bool HasVersionInfo(const char* path);

// Sets out's product name from the text at text, which ends at its first 0
// or after limit bytes, whichever comes first. Both builds take their
// names through it, so that they bound them alike.
inline void KeepProductName(FileVersion& out, const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  out.hasProductName = length < kProductNameRoom;
  if (!out.hasProductName) length = 0;
  std::memcpy(out.productName, text, length);
  out.productName[length] = '\0';
}

}  // namespace platform
