// Entry names from the image, texts of a Windows code page, turned into the
// host's UTF-8 paths with the C library's converter. The code page stands
// for the system's ANSI code page of a Windows machine; 1252 unless set
// (SetEntryCodePage).
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/host/host_files.h"
#include "platform/platform.h"

namespace platform {
namespace {

std::atomic<unsigned> entryCodePage{kDefaultEntryCodePage};

// One converter per thread, opened again only when the code page changes:
// a converter keeps state and is not to be shared between threads.
struct Converter {
  unsigned codePage = 0;
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  ~Converter() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
  iconv_t For(unsigned wanted) {
    if (wanted != codePage) {
      if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
      handle = iconv_open("UTF-8", ("CP" + std::to_string(wanted)).c_str());
      codePage = wanted;
    }
    return handle;
  }
};

}  // namespace

void SetEntryCodePage(unsigned codePage) { entryCodePage.store(codePage); }

bool AppendEntryName(char* out, std::size_t room, const char* name) {
  const std::size_t used = std::strlen(out);
  const std::size_t length = std::strlen(name);
  bool ascii = true;
  for (std::size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(name[i]) < 0x80;
  // Every code page offered keeps ASCII as it is, and most names are ASCII.
  if (ascii) {
    if (used + length + 1 > room) return false;
    std::memcpy(out + used, name, length + 1);
    return true;
  }

  thread_local Converter converter;
  const iconv_t handle = converter.For(entryCodePage.load());
  if (handle == reinterpret_cast<iconv_t>(-1) || used + 1 > room) return false;
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(name);
  std::size_t inLeft = length;
  char* target = out + used;
  std::size_t targetLeft = room - used - 1;
  if (iconv(handle, &in, &inLeft, &target, &targetLeft) == static_cast<std::size_t>(-1) ||
      inLeft != 0) {
    out[used] = '\0';
    return false;
  }
  *target = '\0';
  return true;
}

}  // namespace platform
