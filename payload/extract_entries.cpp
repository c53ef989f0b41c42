/*
 * Unpacks an image's entries one after another into files under a folder prefix, stopping at the
 * first failure. Each entry is checked, passed to the optional extra check, joined to the prefix,
 * written and then reported to the caller. Files written before a failure are not removed here.
 */
#include "payload/extract_entries.h"

#include <cstring>

#include "platform/platform.h"
#include "payload/write_file_with_folders.h"

namespace tavo {

ExtractReport ExtractImageEntries(const std::uint8_t* image, std::uint32_t size,
                                  const char* folderPrefix, const ProgressReport& progress,
                                  const AfterEntryWritten& afterEntry,
                                  const ExtraEntryCheck& extraCheck) {
  ExtractReport report;
  auto dataError = [&report](ImageFault fault) {
    report.outcome = ExtractOutcome::DataError;
    report.fault = fault;
    return report;
  };

  // The prefix stays in the buffer; each entry's name is copied behind it.
  char path[kPathBufferSize];
  const std::size_t prefixLength = std::strlen(folderPrefix);
  // Equality is refused too, because the terminating zero needs a byte.
  if (prefixLength >= kPathBufferSize) return dataError(ImageFault::NameTooLong);
  std::memcpy(path, folderPrefix, prefixLength + 1);

  ImageHeader header;
  if (const ImageFault fault = CheckImageHeader(image, size, header); fault != ImageFault::None)
    return dataError(fault);

  EntryWalk walk = StartEntryWalk(image, size, header);
  for (;;) {
    ImageEntry entry;
    bool atEnd = false;
    if (const ImageFault fault = NextEntry(walk, entry, atEnd); fault != ImageFault::None)
      return dataError(fault);
    if (atEnd) return report;

    // The prefix length is passed along because the entry's name shares the path buffer with it.
    if (const ImageFault fault =
            CheckEntry(walk, entry, static_cast<std::uint32_t>(prefixLength));
        fault != ImageFault::None) {
      report.entryName = entry.name;
      return dataError(fault);
    }
    if (const ImageFault fault = extraCheck ? extraCheck(entry) : ImageFault::None;
        fault != ImageFault::None) {
      report.entryName = entry.name;
      return dataError(fault);
    }
    // Cuts off the previous entry's name, so that the new one is appended to the bare prefix.
    path[prefixLength] = '\0';
    if (!platform::AppendEntryName(path, sizeof path, entry.name)) {
      report.entryName = entry.name;
      return dataError(ImageFault::NameNotAPath);
    }

    if (!WriteFileWithFolders(path, image + entry.dataOffset, entry.dataSize, progress)) {
      report.outcome = ExtractOutcome::WriteError;
      // The path is copied because the buffer ends with this call.
      std::memcpy(report.path, path, sizeof path);
      return report;
    }
    // Counted before the callback, so a stop requested there still includes this file.
    report.filesWritten += 1;
    if (afterEntry && !afterEntry(entry, path)) {
      report.outcome = ExtractOutcome::Stopped;
      return report;
    }
  }
}

}  // namespace tavo
