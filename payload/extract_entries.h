// Checks an unpacked image and writes its files below a folder: the header
// checks, then for each entry its checks and its file, in table order.
#pragma once

#include <cstdint>

#include "payload/callback_ref.h"
#include "payload/image_format.h"

namespace tavo {

enum class ExtractOutcome {
  Completed,   // every entry written
  Stopped,     // the caller's hook asked to stop after an entry
  DataError,   // a header or entry check failed; fault says which
  WriteError,  // a file could not be written completely; path names it
  OutOfMemory, // the image or the decoder could not have its memory; nothing written
};

struct ExtractReport {
  ExtractOutcome outcome = ExtractOutcome::Completed;
  ImageFault fault = ImageFault::None;
  // The file being written when the run ended with a write error, else "".
  char path[kPathBufferSize] = {};
  // The entry whose check failed, when one did: its name inside the image.
  const char* entryName = nullptr;
  std::uint32_t filesWritten = 0;
};

// Runs after each entry's file has been written, with the entry and its full
// path; returns false to end the run (outcome Stopped).
using AfterEntryWritten = CallbackRef<bool(const ImageEntry& entry, const char* path)>;

// A further check of an entry, run after its own checks and before its file
// is written; a fault other than None ends the run as a data error. It may
// point the entry's name at another spelling of it (kept alive by the
// caller), under which the file is then written.
using ExtraEntryCheck = CallbackRef<ImageFault(ImageEntry& entry)>;

// folderPrefix (a path text ending with a backslash) is put in front of every
// entry name, converted from the code page (platform::AppendEntryName).
// Nothing is written before the header checks pass.
// Every piece of a file written is told to `progress` (bytes).
ExtractReport ExtractImageEntries(const std::uint8_t* image, std::uint32_t size,
                                  const char* folderPrefix, const ProgressReport& progress,
                                  const AfterEntryWritten& afterEntry = {},
                                  const ExtraEntryCheck& extraCheck = {});

}  // namespace tavo
