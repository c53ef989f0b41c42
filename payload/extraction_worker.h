// The extraction the stub runs behind its progress dialog: unpacks the
// payload record, checks the image, writes every file into the work folder
// and applies the update rules. It shows nothing itself: it reports its
// progress and returns its outcome to the caller, which shows them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/callback_ref.h"
#include "payload/extract_entries.h"
#include "unpack/unpack_payload.h"

namespace tavo {

struct ExtractionJob {
  // The payload record (packed size, unpacked size, packed bytes) and the
  // number of bytes it may occupy, which it must fill exactly; a missing
  // record is a null pointer with size 0. Nothing beyond recordSize is read:
  // a record that does not fit is a data error.
  const std::uint8_t* record = nullptr;
  std::size_t recordSize = 0;
  // The work folder, ending with a backslash.
  const char* workFolder = nullptr;
};

// The decoder's report of each placed range, told to `progress` as a byte
// count; `progress` must outlive the decoding.
OutputReport CountPlacedBytes(const ProgressReport& progress);

// Runs the job. `started` is told the progress total (the record's
// ExtractionWork) once the record has been read; `progress` then counts the
// bytes unpacked and written. A damaged record or an image that fails its
// checks ends as DataError, memory that cannot be had for the image or the
// decoder as OutOfMemory, nothing having been written either way; a file
// that cannot be written ends as WriteError naming its path.
ExtractReport RunExtraction(const ExtractionJob& job,
                            const CallbackRef<void(std::uint32_t total)>& started,
                            const ProgressReport& progress);

}  // namespace tavo
