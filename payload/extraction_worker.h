// The worker thread: unpacks the payload, checks the image, writes every
// file into the work folder, stores the outcome and ends the dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dialog_services.h"

namespace tavo {

// The payload record the worker unpacks (packed size, unpacked size, packed
// bytes) and the number of bytes it may occupy, which it must fill exactly.
// The entry point sets both from where the program carries its record; a
// missing record is a null pointer with size 0. The worker reads nothing
// beyond PayloadRecordSize: a record that does not fit is a data error.
extern const std::uint8_t* PayloadRecord;
extern std::size_t PayloadRecordSize;

std::uint32_t TAVO_CALLBACK ExtractionWorker(void* parameter);

}  // namespace tavo
