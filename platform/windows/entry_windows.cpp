// The process entry of a windowed program, and the look-up of a section of
// the program's own image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/program_entry.h"
#include "platform/windows/win32_api.h"

namespace {

// Libraries that the system loads later on the stub's behalf (for its
// dialogs, say) are searched in the system folder only, never in the folder
// the installer was started from, where anyone's files may lie.
void RestrictLibrarySearch() {
  constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  const auto set = reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set != nullptr) set(kSearchSystem32);
  ::SetDllDirectoryA("");
}

}  // namespace

// The packer appends its data to a copy of the finished program as a section
// of its own. It is looked up in the section table of the image as mapped,
// so only what the loader placed in memory is read. Of the section only the
// bytes that hold file data count: beyond SizeOfRawData the loader fills
// zeros, beyond VirtualSize nothing is mapped for it. Any header that does
// not add up gives nothing, which the program reports as damaged data.
platform::OwnBytes platform::FindOwnSection(const char (&name)[8]) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(::GetModuleHandleW(nullptr));
  if (base == nullptr) return {};

  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, base, sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < static_cast<LONG>(sizeof dos))
    return {};
  const std::size_t ntOffset = static_cast<std::size_t>(dos.e_lfanew);

  // The loader found the headers where e_lfanew points before the program
  // ran; the section table is still read only as far as SizeOfHeaders
  // reaches, and a section only inside the image.
  IMAGE_NT_HEADERS nt;
  std::memcpy(&nt, base + ntOffset, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC)
    return {};
  const std::size_t headersSize = nt.OptionalHeader.SizeOfHeaders;
  const std::size_t imageSize = nt.OptionalHeader.SizeOfImage;
  const std::size_t tableOffset = ntOffset + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                  nt.FileHeader.SizeOfOptionalHeader;
  const std::size_t count = nt.FileHeader.NumberOfSections;
  if (tableOffset > headersSize || count > (headersSize - tableOffset) / IMAGE_SIZEOF_SECTION_HEADER)
    return {};

  for (std::size_t i = 0; i < count; ++i) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, base + tableOffset + i * IMAGE_SIZEOF_SECTION_HEADER, sizeof section);
    static_assert(sizeof section.Name == sizeof name);
    if (std::memcmp(section.Name, name, sizeof section.Name) != 0) continue;

    const std::size_t start = section.VirtualAddress;
    std::size_t size = section.Misc.VirtualSize;
    if (section.SizeOfRawData < size) size = section.SizeOfRawData;
    if ((section.Characteristics & IMAGE_SCN_MEM_READ) == 0 || start < headersSize ||
        start > imageSize || size > imageSize - start)
      return {};
    return {base + start, size};
  }
  return {};
}

platform::OwnBytes platform::FindOwnData(std::uint16_t id) {
  const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  const HGLOBAL loaded = found != nullptr ? ::LoadResource(nullptr, found) : nullptr;
  if (loaded == nullptr) return {};
  return {static_cast<const std::uint8_t*>(::LockResource(loaded)), ::SizeofResource(nullptr, found)};
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  RestrictLibrarySearch();
  return platform::ProgramMain({instance, previous, commandLine, show});
}
