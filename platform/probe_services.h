// The operating-system operations that the installed-product probe uses:
// registry and INI reading, the system version and version resources. The
// Windows build forwards each one to the Win32 call of the same name; the
// host build serves them from in-memory state that tests set up
// (platform/host/host_probe.h). Results follow the Win32 conventions; texts
// are UTF-8 both ways, as everywhere in the stub (platform/platform.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Registry.
struct RegistryKeyObject;  // never defined: a key is only a handle
using RegistryKey = RegistryKeyObject*;

// The predefined root HKEY_LOCAL_MACHINE.
RegistryKey LocalMachineKey();

inline constexpr std::uint32_t kKeyRead = 0x20019;  // KEY_READ
inline constexpr std::uint32_t kRegSz = 1;          // REG_SZ

inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorMoreData = 234;

// 0 on success, a system error code otherwise.
long RegOpenKeyExA(RegistryKey root, const char* subkey, std::uint32_t options,
                   std::uint32_t access, RegistryKey* out);
// valueName null or "" names the key's default value. On entry *dataSize is
// the size of data; on return it is the value's size in bytes. A buffer that
// is too small fails with kErrorMoreData. String data is returned in UTF-8,
// otherwise as stored: a terminating 0 is not guaranteed. reserved must be
// null.
long RegQueryValueExA(RegistryKey key, const char* valueName, std::uint32_t* reserved,
                      std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize);
long RegCloseKey(RegistryKey key);

// INI files. Copies the value of key in section (or defaultValue when there
// is none) into out, cut to at most size - 1 bytes at a character's start
// and always 0-terminated, and returns the count of bytes copied. A file
// name without a folder is looked for in the Windows folder.
std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName);

// Version. The low byte of GetVersion is the major version, the next byte the
// minor version.
std::uint32_t GetVersion();

// Version resources. GetFileVersionInfoSizeA is 0 when the file has no
// version information; handle (when given) receives 0.
std::uint32_t GetFileVersionInfoSizeA(const char* path, std::uint32_t* handle);
bool GetFileVersionInfoA(const char* path, std::uint32_t handle, std::uint32_t length, void* data);
// subBlock "\\" gives the FixedFileInfo record; "\\StringFileInfo\\<lang>\\<name>"
// gives a 0-terminated string, an ANSI text of the system's code page (it is
// compared, never used as a path), and its length in characters. buffer
// points into block.
bool VerQueryValueA(const void* block, const char* subBlock, void** buffer,
                    std::uint32_t* length);

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// The fixed part of a file's version information, laid out as the system
// stores it.
struct FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t strucVersion;
  std::uint32_t fileVersionMS;  // major << 16 | minor
  std::uint32_t fileVersionLS;  // build << 16 | revision
  std::uint32_t productVersionMS;
  std::uint32_t productVersionLS;
  std::uint32_t fileFlagsMask;
  std::uint32_t fileFlags;
  std::uint32_t fileOS;
  std::uint32_t fileType;
  std::uint32_t fileSubtype;
  std::uint32_t fileDateMS;
  std::uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);
static_assert(offsetof(FixedFileInfo, fileVersionMS) == 8);
static_assert(offsetof(FixedFileInfo, fileDateLS) == 48);

}  // namespace platform
