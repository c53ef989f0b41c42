// Registry, INI, system version and version resources over Win32
// (advapi32, kernel32, version). What the probe reads is a path to the
// installed program, which goes on to the version calls: texts are read
// with the wide calls and handed over in UTF-8, like every path of the stub.
#include "platform/windows/win32_api.h"

#include <winver.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/probe_services.h"
#include "platform/windows/text_windows.h"

namespace platform {
namespace {

using windows::WideText;

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value into data as ReadMachineRegistryValue hands it over.
bool QueryValue(HKEY key, const char* valueName, std::uint8_t* data, std::uint32_t room,
                std::uint32_t& size) {
  const WideText name(valueName, WideText::Kind::Path);
  if (!name.IsValid()) return false;
  DWORD type = 0;
  DWORD needed = 0;
  if (::RegQueryValueExW(key, name.Get(), nullptr, &type, nullptr, &needed) != ERROR_SUCCESS)
    return false;
  if (!IsTextType(type)) {
    // Other data is the same through either call: handed over as it is.
    DWORD received = room;
    if (::RegQueryValueExW(key, name.Get(), nullptr, &type, data, &received) != ERROR_SUCCESS)
      return false;
    size = received;
    return true;
  }
  // A text: its UTF-16 units, as stored (terminated or not), in UTF-8.
  wchar_t text[windows::kWideTextSize];
  DWORD textSize = sizeof text;
  if (needed > sizeof text ||
      ::RegQueryValueExW(key, name.Get(), nullptr, &type, reinterpret_cast<BYTE*>(text),
                         &textSize) != ERROR_SUCCESS) {
    return false;
  }
  // A value replaced between the two calls by other data is not served.
  if (!IsTextType(type)) return false;
  const int units = static_cast<int>(textSize / sizeof(wchar_t));
  const int bytes =
      units > 0 ? ::WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr)
                : 0;
  if (static_cast<DWORD>(bytes) > room) return false;
  if (bytes > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, units, reinterpret_cast<char*>(data), bytes, nullptr,
                          nullptr);
  }
  size = static_cast<std::uint32_t>(bytes);
  return true;
}

}  // namespace

bool ReadMachineRegistryValue(const char* subkey, const char* valueName, std::uint8_t* data,
                              std::uint32_t room, std::uint32_t& size) {
  HKEY key = nullptr;
  {
    const WideText wideSubkey(subkey, WideText::Kind::Path);
    if (!wideSubkey.IsValid() ||
        ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideSubkey.Get(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
  }
  const bool read = QueryValue(key, valueName, data, room, size);
  ::RegCloseKey(key);
  return read;
}

std::uint32_t ReadIniText(const char* fileName, const char* section, const char* key, char* out,
                          std::uint32_t size) {
  if (size == 0) return 0;
  const WideText wideSection(section, WideText::Kind::Display);
  const WideText wideKey(key, WideText::Kind::Display);
  // A bare name, which the system looks up in the Windows folder: made
  // absolute it would name a file in the current folder instead.
  const WideText wideFile(fileName, WideText::Kind::Path);
  wchar_t value[windows::kWideTextSize];
  if (!wideFile.IsValid() ||
      ::GetPrivateProfileStringW(wideSection.Get(), wideKey.Get(), L"", value,
                                 windows::kWideTextSize, wideFile.Get()) == 0) {
    value[0] = L'\0';
  }
  const int limit = size > windows::kWideTextSize * 3 ? windows::kWideTextSize * 3
                                                       : static_cast<int>(size);
  return static_cast<std::uint32_t>(windows::ToUtf8Cut(value, out, limit));
}

std::uint8_t SystemMajorVersion() { return LOBYTE(::GetVersion()); }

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

// The installed program's paths come from the probe's buffers of 260 bytes,
// so they stay within the plain form's limit and are handed over in that
// form, as the registry gave them.
bool ReadFileVersion(const char* path, FileVersion& out) {
  const VersionLibrary& library = Version();
  const WideText wide(path, WideText::Kind::Path);
  if (library.size == nullptr || library.info == nullptr || library.query == nullptr ||
      !wide.IsValid()) {
    return false;
  }
  DWORD handle = 0;
  const DWORD size = library.size(wide.Get(), &handle);
  if (size == 0) return false;
  std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
  if (!block || !library.info(wide.Get(), handle, size, block.get())) return false;

  void* data = nullptr;
  UINT length = 0;
  if (!library.query(block.get(), "\\", &data, &length) || data == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, data, sizeof fixed);
  out = FileVersion{};
  out.fileVersionMS = fixed.dwFileVersionMS;
  out.fileVersionLS = fixed.dwFileVersionLS;
  // length counts the name's characters with its terminating 0: never read
  // past it. The name stays in the block, which goes with it.
  data = nullptr;
  length = 0;
  if (library.query(block.get(), "\\StringFileInfo\\040904B0\\ProductName", &data, &length) &&
      data != nullptr) {
    KeepProductName(out, static_cast<const char*>(data), length);
    out.storage = std::move(block);
  }
  return true;
}

bool HasVersionInfo(const char* path) {
  DWORD handle = 0;
  const WideText wide(path, WideText::Kind::Path);
  return Version().size != nullptr && wide.IsValid() && Version().size(wide.Get(), &handle) != 0;
}

}  // namespace platform
