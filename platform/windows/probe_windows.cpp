// Registry, INI, system version and version resources over Win32
// (advapi32, kernel32, version).
#include <windows.h>
#include <winver.h>

#include <cstddef>
#include <cstring>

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

namespace {

// The version-resource functions live in version.dll, which Windows does not
// always take from its own folder: an import would let a copy planted beside
// the installer (a downloads folder) run in its place. So it is loaded by
// its full path in the system folder, once.
struct VersionLibrary {
  using SizeFunction = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  SizeFunction size = nullptr;
  InfoFunction info = nullptr;
  QueryFunction query = nullptr;
};

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

const VersionLibrary& Version() {
  static const VersionLibrary library = [] {
    VersionLibrary result;
    constexpr char kName[] = "\\version.dll";
    char path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length + sizeof kName > MAX_PATH) return result;
    std::memcpy(path + length, kName, sizeof kName);
    const HMODULE module = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return result;
    result.size = Resolve<VersionLibrary::SizeFunction>(module, "GetFileVersionInfoSizeA");
    result.info = Resolve<VersionLibrary::InfoFunction>(module, "GetFileVersionInfoA");
    result.query = Resolve<VersionLibrary::QueryFunction>(module, "VerQueryValueA");
    return result;
  }();
  return library;
}

}  // namespace

std::uint32_t GetFileVersionInfoSizeA(const char* path, std::uint32_t* handle) {
  DWORD zero = 0;
  const DWORD size = Version().size != nullptr ? Version().size(path, &zero) : 0;
  if (handle != nullptr) *handle = zero;
  return size;
}

bool GetFileVersionInfoA(const char* path, std::uint32_t handle, std::uint32_t length,
                         void* data) {
  return Version().info != nullptr && Version().info(path, handle, length, data) != FALSE;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer,
                    std::uint32_t* length) {
  UINT size = 0;
  const BOOL found = Version().query != nullptr && Version().query(block, subBlock, buffer, &size);
  if (length != nullptr) *length = size;
  return found != FALSE;
}

}  // namespace platform
