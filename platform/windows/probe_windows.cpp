// Registry, INI, system version and version resources over Win32
// (advapi32, kernel32, version). What the probe reads is a path to the
// installed program, which goes on to the version calls: texts are read
// with the wide calls and handed over in UTF-8, like every path of the stub.
#include "platform/windows/win32_api.h"

#include <winver.h>

#include <cstddef>
#include <cstring>

#include "platform/probe_services.h"
#include "platform/windows/text_windows.h"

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

using windows::WideText;

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

RegistryKey LocalMachineKey() { return reinterpret_cast<RegistryKey>(HKEY_LOCAL_MACHINE); }

long RegOpenKeyExA(RegistryKey root, const char* subkey, std::uint32_t options,
                   std::uint32_t access, RegistryKey* out) {
  HKEY opened = nullptr;
  const WideText wideSubkey(subkey, WideText::Kind::Path);
  const LONG status =
      wideSubkey.IsValid()
          ? ::RegOpenKeyExW(ToHkey(root), wideSubkey.Get(), options, access, &opened)
          : ERROR_INVALID_PARAMETER;
  if (out != nullptr) *out = reinterpret_cast<RegistryKey>(opened);
  return status;
}

long RegQueryValueExA(RegistryKey key, const char* valueName, std::uint32_t* reserved,
                      std::uint32_t* type, std::uint8_t* data, std::uint32_t* dataSize) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;  // must be null
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  const WideText name(valueName, WideText::Kind::Path);
  if (!name.IsValid()) return ERROR_INVALID_PARAMETER;

  // DWORD and std::uint32_t are distinct types here, though of one size.
  DWORD valueType = 0;
  DWORD size = 0;
  LONG status = ::RegQueryValueExW(ToHkey(key), name.Get(), nullptr, &valueType, nullptr, &size);
  if (status == ERROR_SUCCESS && !IsTextType(valueType)) {
    // Other data is the same through either call: handed over as it is.
    size = dataSize != nullptr ? *dataSize : 0;
    status = ::RegQueryValueExW(ToHkey(key), name.Get(), nullptr, &valueType, data,
                                dataSize != nullptr ? &size : nullptr);
  } else if (status == ERROR_SUCCESS) {
    // A text: its UTF-16 units, as stored (terminated or not), in UTF-8.
    wchar_t text[windows::kWideTextSize];
    // Past our buffer, textSize keeps the size the value needs.
    DWORD textSize = size <= sizeof text ? sizeof text : size;
    status = size <= sizeof text ? ::RegQueryValueExW(ToHkey(key), name.Get(), nullptr,
                                                      &valueType, reinterpret_cast<BYTE*>(text),
                                                      &textSize)
                                 : ERROR_MORE_DATA;
    // A value replaced between the two calls by other data is not served.
    if (status == ERROR_SUCCESS && !IsTextType(valueType)) status = ERROR_MORE_DATA;
    if (status == ERROR_SUCCESS) {
      const int units = static_cast<int>(textSize / sizeof(wchar_t));
      const int bytes =
          units > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr)
                    : 0;
      if (data != nullptr && static_cast<DWORD>(bytes) > *dataSize) {
        status = ERROR_MORE_DATA;
      } else if (data != nullptr && bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, units, reinterpret_cast<char*>(data), bytes,
                              nullptr, nullptr);
      }
      size = static_cast<DWORD>(bytes);
    } else if (status == ERROR_MORE_DATA) {
      // Each UTF-16 unit takes at most three bytes in UTF-8: room enough.
      size = static_cast<DWORD>(textSize / sizeof(wchar_t) * 3);
    }
  }
  if (type != nullptr) *type = valueType;
  if (dataSize != nullptr) *dataSize = size;
  return status;
}

long RegCloseKey(RegistryKey key) { return ::RegCloseKey(ToHkey(key)); }

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                       const char* defaultValue, char* out, std::uint32_t size,
                                       const char* fileName) {
  if (out == nullptr || size == 0) return 0;
  const WideText wideSection(section, WideText::Kind::Display);
  const WideText wideKey(key, WideText::Kind::Display);
  const WideText wideDefault(defaultValue, WideText::Kind::Display);
  const WideText wideFile(fileName, WideText::Kind::Path);
  wchar_t value[windows::kWideTextSize];
  if (!wideFile.IsValid() ||
      ::GetPrivateProfileStringW(wideSection.Get(), wideKey.Get(), wideDefault.Get(), value,
                                 windows::kWideTextSize, wideFile.Get()) == 0) {
    value[0] = L'\0';
  }
  const int limit = size > windows::kWideTextSize * 3 ? windows::kWideTextSize * 3
                                                       : static_cast<int>(size);
  return static_cast<std::uint32_t>(windows::ToUtf8Cut(value, out, limit));
}

std::uint32_t GetVersion() { return ::GetVersion(); }

namespace {

// The version-resource functions live in version.dll, which Windows does not
// always take from its own folder: an import would let a copy planted beside
// the installer (a downloads folder) run in its place. So it is loaded by
// its full path in the system folder, once.
struct VersionLibrary {
  using SizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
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
    constexpr wchar_t kName[] = L"\\version.dll";
    constexpr UINT kNameLength = sizeof kName / sizeof kName[0];  // with its 0
    wchar_t path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + kNameLength > MAX_PATH) return result;
    std::memcpy(path + length, kName, sizeof kName);
    const HMODULE module = ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return result;
    // The file calls take the path in UTF-16; the block they fill is the
    // same for either kind, and its strings are read through the ANSI query
    // as before.
    result.size = Resolve<VersionLibrary::SizeFunction>(module, "GetFileVersionInfoSizeW");
    result.info = Resolve<VersionLibrary::InfoFunction>(module, "GetFileVersionInfoW");
    result.query = Resolve<VersionLibrary::QueryFunction>(module, "VerQueryValueA");
    return result;
  }();
  return library;
}

}  // namespace

std::uint32_t GetFileVersionInfoSizeA(const char* path, std::uint32_t* handle) {
  DWORD zero = 0;
  const WideText wide(path, WideText::Kind::Path);
  const DWORD size =
      Version().size != nullptr && wide.IsValid() ? Version().size(wide.Get(), &zero) : 0;
  if (handle != nullptr) *handle = zero;
  return size;
}

bool GetFileVersionInfoA(const char* path, std::uint32_t handle, std::uint32_t length,
                         void* data) {
  const WideText wide(path, WideText::Kind::Path);
  return Version().info != nullptr && wide.IsValid() &&
         Version().info(wide.Get(), handle, length, data) != FALSE;
}

bool VerQueryValueA(const void* block, const char* subBlock, void** buffer,
                    std::uint32_t* length) {
  UINT size = 0;
  const BOOL found = Version().query != nullptr && Version().query(block, subBlock, buffer, &size);
  if (length != nullptr) *length = size;
  return found != FALSE;
}

}  // namespace platform
