// Registry, INI, system version and version resources over Win32
// (advapi32, kernel32, version).
#include <windows.h>
#include <winver.h>

#include <cstddef>

#include "platform/probe_services.h"

namespace platform {

static_assert(sizeof(FixedFileInfo) == sizeof(VS_FIXEDFILEINFO));
static_assert(offsetof(FixedFileInfo, fileVersionMS) == offsetof(VS_FIXEDFILEINFO, dwFileVersionMS));
static_assert(offsetof(FixedFileInfo, fileVersionLS) == offsetof(VS_FIXEDFILEINFO, dwFileVersionLS));
static_assert(offsetof(FixedFileInfo, fileDateLS) == offsetof(VS_FIXEDFILEINFO, dwFileDateLS));
static_assert(kKeyRead == KEY_READ);
static_assert(kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);

namespace {

HKEY ToHkey(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

RegistryKey LocalMachineKey() { return reinterpret_cast<RegistryKey>(HKEY_LOCAL_MACHINE); }

long RegOpenKeyExA(RegistryKey root, const char* subkey, std::uint32_t options,
                   std::uint32_t access, RegistryKey* out) {
  HKEY opened = nullptr;
  const LONG status = ::RegOpenKeyExA(ToHkey(root), subkey, options, access, &opened);
  if (out != nullptr) *out = reinterpret_cast<RegistryKey>(opened);
  return status;
}

long RegQueryValueExA(RegistryKey key, const char* valueName, std::uint32_t* reserved,
                      std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;  // must be null
  // DWORD and std::uint32_t are distinct types here, though of one size.
  DWORD valueType = 0;
  DWORD size = dataSize != nullptr ? *dataSize : 0;
  const LONG status =
      ::RegQueryValueExA(ToHkey(key), valueName, nullptr,
                         type != nullptr ? &valueType : nullptr, data,
                         dataSize != nullptr ? &size : nullptr);
  if (type != nullptr) *type = valueType;
  if (dataSize != nullptr) *dataSize = size;
  return status;
}

long RegCloseKey(RegistryKey key) { return ::RegCloseKey(ToHkey(key)); }

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName) {
  return ::GetPrivateProfileStringA(section, key, defaultValue, out, size, fileName);
}

std::uint32_t GetVersion() { return ::GetVersion(); }

std::uint32_t GetFileVersionInfoSizeA(const char* path, std::uint32_t* handle) {
  DWORD zero = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &zero);
  if (handle != nullptr) *handle = zero;
  return size;
}

bool GetFileVersionInfoA(const char* path, std::uint32_t handle, std::uint32_t length,
                         void* data) {
  return ::GetFileVersionInfoA(path, handle, length, data) != FALSE;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer,
                    std::uint32_t* length) {
  UINT size = 0;
  const BOOL found = ::VerQueryValueA(block, subBlock, buffer, &size);
  if (length != nullptr) *length = size;
  return found != FALSE;
}

}  // namespace platform
