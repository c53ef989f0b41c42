// The worker thread: unpacks the payload, checks the image, writes every
// file into the work folder, stores the outcome and ends the dialog.
#pragma once

#include <cstdint>

#include "platform/dialog_services.h"

namespace tavo {

// The payload record the worker unpacks: packed size, unpacked size, packed
// bytes. The entry point sets it to the one in the program's read-only data.
extern const std::uint8_t* PayloadRecord;

std::uint32_t TAVO_CALLBACK ExtractionWorker(void* parameter);

}  // namespace tavo
