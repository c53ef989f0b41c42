// Checks an unpacked image and writes its files below a folder: the header
// checks, then for each entry its checks and its file, in table order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "payload/image_format.h"
#include "progress/progress_meter.h"

namespace tavo {

enum class ExtractOutcome {
  Completed,   // every entry written
  Stopped,     // the caller's hook asked to stop after an entry
  DataError,   // a header or entry check failed; fault says which
  WriteError,  // a file could not be written completely; path names it
};

struct ExtractReport {
  ExtractOutcome outcome = ExtractOutcome::Completed;
  ImageFault fault = ImageFault::None;
  std::string path;       // the file being written when the run ended with a write error
  std::string entryName;  // the entry whose check failed, when one did
  std::uint32_t filesWritten = 0;
};

// Runs after each entry's file has been written, with the entry and its full
// path; returns false to end the run (outcome Stopped).
using AfterEntryWritten = std::function<bool(const ImageEntry& entry, const char* path)>;

// A further check of an entry, run after its own checks and before its file
// is written; a fault other than None ends the run as a data error.
using ExtraEntryCheck = std::function<ImageFault(const ImageEntry& entry)>;

// folderPrefix (a path text ending with a backslash) is put in front of every
// entry name, converted from the code page (platform::AppendEntryName).
// Nothing is written before the header checks pass.
ExtractReport ExtractImageEntries(const std::uint8_t* image, std::uint32_t size,
                                  const char* folderPrefix, ProgressMeter& meter,
                                  const AfterEntryWritten& afterEntry = {},
                                  const ExtraEntryCheck& extraCheck = {});

}  // namespace tavo
